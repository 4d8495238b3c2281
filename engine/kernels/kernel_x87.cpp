// x87 code path row kernels of the 32-bit build: two lanes advanced together
// through a lane record.  Each lane's product A*T[g] is exact in the 64-bit
// significand of the x87 extended format, so the quotient estimate (A*T)*r,
// with r the extended reciprocal of the modulus record and rounding toward
// zero in force, is the true quotient or one below it.  The exact
// 64-bit products come from 32-bit multiplies (low by low in full plus the
// low halves of the two cross products), and one well-predicted branch
// subtracts p when the estimate was one short.  The two lanes are kept
// interleaved stage by stage.  The prefetching variant differs only by one
// non-temporal prefetch per row, four rows (64 bytes) ahead of the walk,
// which runs toward lower addresses.
#include "engine/kernels/kernels.h"
#include "support/support.h"
#include "support/tuning.h"

namespace {

constexpr uint32_t x87_lanes = 2;

// The row walk shared by both variants; prefetch selects the one hint per row.
// Scope open, p < 2^31, accumulators in [0, p), v below the row count.
template <bool prefetch>
inline int32_t x87_rows(int64_t* accumulators, const uint32_t* rows, const int64_t* powers,
                        int32_t v, const modulus_record* m) {
    const long double r = m->r;
    const uint64_t p = m->p;
    const uint32_t p32 = static_cast<uint32_t>(p);
    int64_t a0 = accumulators[0], a1 = accumulators[1];
    const uint32_t* row = lane_row(rows, x87_lanes, static_cast<uint32_t>(v));
    int32_t i = v;
    while (--i >= 0) {
        row -= 2 * x87_lanes;
        if constexpr (prefetch) {
            // Integer arithmetic: the address may lie below the rows.  The
            // hint is written out because this file is built for processors
            // without SSE, where the compiler drops prefetch requests; the
            // variant runs only where the processor has it.
            const uintptr_t ahead = reinterpret_cast<uintptr_t>(row) - x87_prefetch_bytes;
            __asm__ volatile("prefetchnta (%0)" : : "r"(ahead));
        }
        const int64_t* p0 = powers + row[2];
        const int64_t* p1 = powers + row[3];
        // x87_value loads the accumulators as 32-bit integers: a 64-bit load
        // of a value just written as two 32-bit halves would stall.
        const long double e0 = (x87_value(a0) * x87_load(p0)) * r;
        const long double e1 = (x87_value(a1) * x87_load(p1)) * r;
        const int64_t t0 = *p0, t1 = *p1;
        const uint64_t q0 = static_cast<uint64_t>(x87_truncate_in_scope(e0));
        const uint64_t q1 = static_cast<uint64_t>(x87_truncate_in_scope(e1));
        // Wrapping products: exact modulo 2^64, and the true remainder is
        // below 2p, so the difference is right even when A*T overflows.
        a0 = reduce_once_predicted(static_cast<uint64_t>(a0) * static_cast<uint64_t>(t0) - q0 * p,
                                   p);
        a1 = reduce_once_predicted(static_cast<uint64_t>(a1) * static_cast<uint64_t>(t1) - q1 * p,
                                   p);

        if (a0 == static_cast<int64_t>(row[0]) || a1 == static_cast<int64_t>(row[1])) break;
        // e - p in 32 bits against the low half of A: an exponent below p
        // wraps to at least 2^32 - p, above every residue (A < p < 2^31), so
        // only p <= e < 2p can match.
        if (static_cast<uint32_t>(a0) == row[0] - p32 || static_cast<uint32_t>(a1) == row[1] - p32)
            break;
    }
    accumulators[0] = a0;
    accumulators[1] = a1;
    return i;
}

bool without_sse2() {
    return has_sse2() == 0;
}

} // namespace

// Two-lane kernel; scope open, p < 2^31, accumulators in [0, p).
int32_t lane_kernel_x87(int64_t* accumulators, const uint32_t* rows, const int64_t* powers,
                        int32_t v, const modulus_record* m) {
    return x87_rows<false>(accumulators, rows, powers, v, m);
}

// As lane_kernel_x87, with one non-temporal prefetch 64 bytes below each row.
int32_t lane_kernel_x87_prefetch(int64_t* accumulators, const uint32_t* rows, const int64_t* powers,
                                 int32_t v, const modulus_record* m) {
    return x87_rows<true>(accumulators, rows, powers, v, m);
}

// The x87 path: every processor of the build runs it (it needs no SSE2);
// the default where SSE2 is missing.
extern const code_path_record x87_code_path = {
    1,
    "no-sse2",
    "    --no-sse2          Don't use SSE2 vector optimisations.",
    "",
    x87_lanes,
    lane_kernel_x87,
    lane_kernel_x87_prefetch,
    powmod_reciprocal,
    fill_powers_table,
    nullptr,
    sieve_step_reciprocal,
    runs_everywhere,
    nullptr,
    without_sse2,
};
