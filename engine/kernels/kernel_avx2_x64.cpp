// AVX2 code path row kernel without software prefetch: 32 lanes in four
// registers of eight (see engine/kernels/lane_rows_avx2.h for the walk).
#include "engine/kernels/lane_rows_avx2.h"

int32_t lane_kernel_avx2(int64_t* accumulators, const uint32_t* rows, const uint32_t* table,
                         int32_t v, const modulus_record* m) {
    return avx2_lane_kernel<avx2_lanes / 8, false>(accumulators, rows, v, table, *m);
}
