// AVX2 code path row kernel with software prefetch: as lane_kernel_avx2,
// and per row one non-temporal prefetch for each cache line of the row
// 1024 bytes (four rows) below it, ahead of the walk toward lower addresses.
#include "engine/kernels/lane_rows_avx2.h"

int32_t lane_kernel_avx2_prefetch(int64_t* accumulators, const uint32_t* rows,
                                  const uint32_t* table, int32_t v, const modulus_record* m) {
    return avx2_lane_kernel<avx2_lanes / 8, true>(accumulators, rows, v, table, *m);
}
