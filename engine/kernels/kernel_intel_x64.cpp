// Intel code path row kernels of the x86-64 build: four lanes advanced
// together through a lane record.  Each lane's product A*T[g] is reduced
// with a double quotient estimate (A*r)*T, r the reciprocal of the modulus
// record (rounding toward zero in force, so the estimate never
// exceeds the true quotient and is at most one below it), then corrected by
// one conditional subtraction of p.  The four lanes go through each stage
// (conversions, floating products, integer products, reduction) together so
// that their independent chains overlap.  The prefetching variant differs
// only by one non-temporal prefetch per row, eight rows (256 bytes) ahead of
// the walk, which runs toward lower addresses.
#include <xmmintrin.h>

#include "engine/kernels/kernels.h"
#include "support/support.h"
#include "support/tuning.h"

namespace {

constexpr uint32_t intel_lanes = 4;

// The row walk shared by both variants; prefetch selects the one hint per row.
// Scope open, p < 2^31, accumulators in [0, p), v below the row count.
template <bool prefetch>
inline int32_t intel_rows(int64_t* accumulators, const uint32_t* rows, const int64_t* powers,
                          int32_t v, const modulus_record* m) {
    const double r = m->r;
    const uint64_t p = m->p;
    const uint32_t p32 = static_cast<uint32_t>(p);
    int64_t a0 = accumulators[0], a1 = accumulators[1];
    int64_t a2 = accumulators[2], a3 = accumulators[3];
    const uint32_t* row = lane_row(rows, intel_lanes, static_cast<uint32_t>(v));
    int32_t i = v;
    while (--i >= 0) {
        row -= 2 * intel_lanes;
        if constexpr (prefetch) {
            // Integer arithmetic: the address may lie below the rows.
            _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(row) -
                                                       intel_prefetch_bytes),
                         _MM_HINT_NTA);
        }
        const int64_t t0 = powers[row[4]], t1 = powers[row[5]];
        const int64_t t2 = powers[row[6]], t3 = powers[row[7]];

        const double fa0 = static_cast<double>(a0), fa1 = static_cast<double>(a1);
        const double fa2 = static_cast<double>(a2), fa3 = static_cast<double>(a3);
        const double ft0 = static_cast<double>(t0), ft1 = static_cast<double>(t1);
        const double ft2 = static_cast<double>(t2), ft3 = static_cast<double>(t3);

        const double e0 = (fa0 * r) * ft0, e1 = (fa1 * r) * ft1;
        const double e2 = (fa2 * r) * ft2, e3 = (fa3 * r) * ft3;
        const uint64_t q0 = static_cast<uint64_t>(static_cast<int64_t>(e0));
        const uint64_t q1 = static_cast<uint64_t>(static_cast<int64_t>(e1));
        const uint64_t q2 = static_cast<uint64_t>(static_cast<int64_t>(e2));
        const uint64_t q3 = static_cast<uint64_t>(static_cast<int64_t>(e3));

        // Wrapping products: exact modulo 2^64, and the true remainder is
        // below 2p, so the difference is right even when A*T overflows.
        const uint64_t x0 = static_cast<uint64_t>(a0) * static_cast<uint64_t>(t0) - q0 * p;
        const uint64_t x1 = static_cast<uint64_t>(a1) * static_cast<uint64_t>(t1) - q1 * p;
        const uint64_t x2 = static_cast<uint64_t>(a2) * static_cast<uint64_t>(t2) - q2 * p;
        const uint64_t x3 = static_cast<uint64_t>(a3) * static_cast<uint64_t>(t3) - q3 * p;

        // The estimate is almost always the exact quotient, so the
        // subtraction is rarely needed: a predicted branch keeps it out of
        // each lane's chain.
        a0 = reduce_once_predicted(x0, p);
        a1 = reduce_once_predicted(x1, p);
        a2 = reduce_once_predicted(x2, p);
        a3 = reduce_once_predicted(x3, p);

        // Each test's four comparisons are merged into one branch: a row
        // without a candidate (nearly every row) costs two predicted branches.
        if ((a0 == static_cast<int64_t>(row[0])) | (a1 == static_cast<int64_t>(row[1])) |
            (a2 == static_cast<int64_t>(row[2])) | (a3 == static_cast<int64_t>(row[3])))
            break;
        // e - p in 32 bits: an exponent below p wraps to at least 2^32 - p,
        // above every residue, so only p <= e < 2p can match.
        if ((a0 == static_cast<int64_t>(row[0] - p32)) |
            (a1 == static_cast<int64_t>(row[1] - p32)) |
            (a2 == static_cast<int64_t>(row[2] - p32)) | (a3 == static_cast<int64_t>(row[3] - p32)))
            break;
    }
    accumulators[0] = a0;
    accumulators[1] = a1;
    accumulators[2] = a2;
    accumulators[3] = a3;
    return i;
}

bool not_amd() {
    return is_amd() == 0;
}

} // namespace

// Four-lane kernel; scope open, p < 2^31, accumulators in [0, p).
int32_t lane_kernel_intel(int64_t* accumulators, const uint32_t* rows, const int64_t* powers,
                          int32_t v, const modulus_record* m) {
    return intel_rows<false>(accumulators, rows, powers, v, m);
}

// As lane_kernel_intel, with one non-temporal prefetch 256 bytes below each row.
int32_t lane_kernel_intel_prefetch(int64_t* accumulators, const uint32_t* rows,
                                   const int64_t* powers, int32_t v, const modulus_record* m) {
    return intel_rows<true>(accumulators, rows, powers, v, m);
}

// The 4-lane path: every x86-64 processor runs it; the default except on
// AMD processors.
extern const code_path_record intel_code_path = {
    1,
    "intel",
    "    --intel            Process 4 terms in parallel. (Default for Intel CPUs).",
    "Intel code path, ",
    intel_lanes,
    lane_kernel_intel,
    lane_kernel_intel_prefetch,
    powmod_two_lane,
    fill_powers_table_x64,
    nullptr,
    sieve_step_reciprocal,
    runs_everywhere,
    nullptr,
    not_amd,
};
