// AMD code path row kernels of the x86-64 build: six lanes advanced together
// through a lane record.  Each lane's product A*T[g] is reduced with a double
// quotient estimate (A*r)*T, r the reciprocal of the open modulus context
// (rounding toward zero in force, so the estimate is the true quotient or
// one below it), then corrected by a conditional move of t - p, which keeps
// the unpredictable correction off the branch predictor.  The six lanes go
// through each stage together so that their independent chains overlap;
// the lane loops have a fixed count and are unrolled, the arrays held in
// registers.  The prefetching variant differs only by one non-temporal
// prefetch per row, six rows (288 bytes) ahead of the walk, which runs
// toward lower addresses.
#include <xmmintrin.h>

#include "engine/kernels/kernels.h"

namespace {

constexpr uint32_t amd_lanes = 6;
constexpr uintptr_t amd_prefetch_bytes = 288;

// The row walk shared by both variants; prefetch selects the one hint per row.
// Context open for p, p < 2^31, accumulators in [0, p), v below the row count.
template <bool prefetch>
inline int32_t amd_rows(const int64_t* powers, int64_t* record, int32_t v, uint64_t p) {
    const double r = mod_context.r;
    const uint32_t p32 = static_cast<uint32_t>(p);
    int64_t a[amd_lanes];
#pragma GCC unroll 6
    for (uint32_t k = 0; k < amd_lanes; k++)
        a[k] = record[k];
    const uint32_t* row = lane_row(record, amd_lanes, static_cast<uint32_t>(v));
    int32_t i = v;
    while (--i >= 0) {
        row -= 2 * amd_lanes;
        if constexpr (prefetch) {
            // Integer arithmetic: the address may lie below the record.
            _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(row) -
                                                       amd_prefetch_bytes),
                         _MM_HINT_NTA);
        }
        int64_t t[amd_lanes];
        double e[amd_lanes];
        uint64_t x[amd_lanes];
#pragma GCC unroll 6
        for (uint32_t k = 0; k < amd_lanes; k++)
            t[k] = powers[row[amd_lanes + k]];
#pragma GCC unroll 6
        for (uint32_t k = 0; k < amd_lanes; k++)
            e[k] = (static_cast<double>(a[k]) * r) * static_cast<double>(t[k]);
            // Wrapping products: exact modulo 2^64, and the true remainder is
            // below 2p, so the difference is right even when A*T overflows.
#pragma GCC unroll 6
        for (uint32_t k = 0; k < amd_lanes; k++)
            x[k] = static_cast<uint64_t>(a[k]) * static_cast<uint64_t>(t[k]) -
                   static_cast<uint64_t>(static_cast<int64_t>(e[k])) * p;
#pragma GCC unroll 6
        for (uint32_t k = 0; k < amd_lanes; k++) {
            const int64_t reduced = static_cast<int64_t>(x[k] - p);
            a[k] = reduced >= 0 ? reduced : static_cast<int64_t>(x[k]);
        }

#pragma GCC unroll 6
        for (uint32_t j = 0; j < amd_lanes; j++) {
            const uint32_t k = amd_lanes - 1 - j;
            if (a[k] == static_cast<int64_t>(row[k])) goto candidate;
        }
        // e - p in 32 bits: an exponent below p wraps to at least 2^32 - p,
        // above every residue, so only p <= e < 2p can match.
#pragma GCC unroll 6
        for (uint32_t j = 0; j < amd_lanes; j++) {
            const uint32_t k = amd_lanes - 1 - j;
            if (a[k] == static_cast<int64_t>(row[k] - p32)) goto candidate;
        }
    }
candidate:
#pragma GCC unroll 6
    for (uint32_t k = 0; k < amd_lanes; k++)
        record[k] = a[k];
    return i;
}

} // namespace

// Six-lane kernel; context open for p, p < 2^31, accumulators in [0, p).
int32_t lane_kernel_amd(const int64_t* powers, int64_t* record, int32_t v, uint64_t p) {
    return amd_rows<false>(powers, record, v, p);
}

// As lane_kernel_amd, with one non-temporal prefetch 288 bytes below each row.
int32_t lane_kernel_amd_prefetch(const int64_t* powers, int64_t* record, int32_t v, uint64_t p) {
    return amd_rows<true>(powers, record, v, p);
}
