// AMD code path row kernels of the x86-64 build: six lanes advanced together
// through a lane record.  Each lane's product A*T[g] is reduced with a double
// quotient estimate (A*r)*T, r the reciprocal of the modulus record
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
#include "support/support.h"
#include "support/tuning.h"

namespace {

constexpr uint32_t amd_lanes = 6;

// The row walk shared by both variants; prefetch selects the one hint per row.
// Scope open, p < 2^31, accumulators in [0, p), v below the row count.
template <bool prefetch>
inline int32_t amd_rows(int64_t* accumulators, const uint32_t* rows, const int64_t* powers,
                        int32_t v, const modulus_record* m) {
    const double r = m->r;
    const uint64_t p = m->p;
    const uint32_t p32 = static_cast<uint32_t>(p);
    int64_t a[amd_lanes];
#pragma GCC unroll 6
    for (uint32_t k = 0; k < amd_lanes; k++)
        a[k] = accumulators[k];
    const uint32_t* row = lane_row(rows, amd_lanes, static_cast<uint32_t>(v));
    int32_t i = v;
    while (--i >= 0) {
        row -= 2 * amd_lanes;
        if constexpr (prefetch) {
            // Integer arithmetic: the address may lie below the rows.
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
        for (uint32_t k = 0; k < amd_lanes; k++)
            a[k] = reduce_once(x[k], p);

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
        accumulators[k] = a[k];
    return i;
}

bool on_amd() {
    return is_amd() != 0;
}

} // namespace

// Six-lane kernel; scope open, p < 2^31, accumulators in [0, p).
int32_t lane_kernel_amd(int64_t* accumulators, const uint32_t* rows, const int64_t* powers,
                        int32_t v, const modulus_record* m) {
    return amd_rows<false>(accumulators, rows, powers, v, m);
}

// As lane_kernel_amd, with one non-temporal prefetch 288 bytes below each row.
int32_t lane_kernel_amd_prefetch(int64_t* accumulators, const uint32_t* rows, const int64_t* powers,
                                 int32_t v, const modulus_record* m) {
    return amd_rows<true>(accumulators, rows, powers, v, m);
}

// The 6-lane path: every x86-64 processor runs it; the default on AMD
// processors.
extern const code_path_record amd_code_path = {
    2,
    "amd",
    "    --amd              Process 6 terms in parallel. (Default for AMD CPUs).",
    "AMD code path, ",
    amd_lanes,
    lane_kernel_amd,
    lane_kernel_amd_prefetch,
    powmod_two_lane,
    fill_powers_table_x64,
    nullptr,
    sieve_step_reciprocal,
    runs_everywhere,
    nullptr,
    on_amd,
};
