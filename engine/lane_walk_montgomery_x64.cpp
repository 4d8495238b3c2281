// Step and record of the AVX2 code path: the lane walk in Montgomery
// arithmetic modulo p < 2^32, 32 lanes per sign.  The record sits here, not
// in a kernel file: only the *_avx2* files are built for AVX2, and the
// path's availability test must run on any processor.
//
// Per prime: the powers table x^(g+1) in Montgomery form by the vector
// fill; b^-1 by the inverse of the shared step; then the lane starts of
// both signs in one batch of vector powers (the tops of lanes 0 .. 30 of
// each sign and the top entry of the sign, where its tail begins).  The
// accumulators stay in normal form: an accumulator times a table entry is
// in normal form again and is compared with the exponents as it is.  The
// tail (the top m mod 32 entries) is walked one by one, from the top down,
// and ends on the top entry of lane 31, which starts that lane; a sign with
// fewer entries than lanes is walked by the tail alone.  The kernel finds
// the next row with a candidate lane and the shared row test checks every
// lane of it exactly, as on the other paths.  Primes p <= nmax/2 take the
// reciprocal step's direct walk in the double form.  The worker holds the
// Montgomery powers table; the modulus record carries p's Montgomery fields.
//
// The prefetch timing feeds the step values near 2^51; they become odd
// values just below 2^31 here, so the timing measures the lane walk of the
// real primes (their hits are dropped like every timing hit).
#include "engine/kernels/kernels.h"
#include "progress/progress.h"
#include "run/settings.h"
#include "support/support.h"
#include "terms/term_table.h"

namespace {

// X for an entry from b^-n: itself for c = -1, p minus it for c = +1 (a
// timing modulus that is not prime may give b^-n = 0, which stays 0).
int64_t signed_start(uint32_t inverse_power, int s, uint32_t p) {
    if (s == 0 || inverse_power == 0) return inverse_power;
    return static_cast<int64_t>(p - inverse_power);
}

// Tests entry j of sign s, whose X is a, exactly.
void test_entry(const sieve_worker_record* worker, int s, uint32_t j, uint32_t a) {
    const uint64_t e = terms.exponents[s][j];
    if (a == e || a + worker->modulus.p == e) report_hit(worker, j, s);
}

// The entries of sign s above entry stop, from the top entry (whose X is
// a) down, each tested exactly; returns the X of entry stop, untested.
uint32_t walk_tail(const sieve_worker_record* worker, int s, uint32_t a, uint32_t stop) {
    const uint32_t* gaps = terms.gaps[s];
    const uint32_t* table = worker->montgomery_powers;
    for (uint32_t j = terms.entry_count[s] - 1; j != stop; j--) {
        test_entry(worker, s, j, a);
        a = montgomery_product(a, table[gaps[j - 1]], worker->modulus);
    }
    return a;
}

} // namespace

void prepare_montgomery_lane_walk(sieve_worker_record* worker, uint64_t p,
                                  lane_start_record* start) {
    KV_ASSERT(p < (uint64_t{1} << 32));
    const uint32_t p32 = static_cast<uint32_t>(p);
    worker->modulus = montgomery_modulus(p32);
    const modulus_record* m = &worker->modulus;
    const montgomery_walk_record* walk = worker->path->montgomery;
    const sieve_tables_record* tables = worker->tables;
    const uint32_t x = montgomery_power(terms.base % p32, terms.gmul, *m);
    walk->fill_powers_table(worker->montgomery_powers, x, tables->lmin, tables->ladder,
                            tables->llen, m);
    const uint32_t inverse =
        terms.base == 2 ? (p32 + 1) / 2 : static_cast<uint32_t>(invmod(terms.base, p));

    // Exponents of the starts: per sign the tops of lanes 0 .. K-2, then
    // the top entry; a sign of fewer than K entries needs only the latter.
    constexpr uint32_t lanes = avx2_lanes;
    uint32_t start_exponents[2 * lanes];
    uint32_t count = 0;
    start->first[0] = start->first[1] = 0;
    for (int s = 0; s < 2; s++) {
        if (terms.term_count[s] == 0) continue;
        const uint32_t rows = tables->rows[s];
        start->first[s] = count;
        if (rows != 0)
            for (uint32_t k = 0; k + 1 < lanes; k++)
                start_exponents[count++] = terms.exponents[s][(k + 1) * rows - 1];
        start_exponents[count++] = terms.exponents[s][terms.entry_count[s] - 1];
    }
    walk->lane_starts(start->starts, start_exponents, count, inverse, m);
}

int32_t start_montgomery_lane_sign(sieve_worker_record* worker, const lane_start_record* begin,
                                   int s) {
    constexpr uint32_t lanes = avx2_lanes;
    const uint32_t p = static_cast<uint32_t>(worker->modulus.p);
    const uint32_t rows = worker->tables->rows[s];
    const uint32_t* start = begin->starts + begin->first[s];
    if (rows == 0) {
        const uint32_t top = static_cast<uint32_t>(signed_start(start[0], s, p));
        test_entry(worker, s, 0, walk_tail(worker, s, top, 0));
        return -1;
    }
    int64_t* a = worker->accumulators;
    const uint32_t top = static_cast<uint32_t>(signed_start(start[lanes - 1], s, p));
    a[lanes - 1] = walk_tail(worker, s, top, lanes * rows - 1);
    for (uint32_t k = 0; k + 1 < lanes; k++)
        a[k] = signed_start(start[k], s, p);
    report_row_hits(worker, worker->tables->lane_rows[s], rows - 1, s);
    return static_cast<int32_t>(rows - 1);
}

namespace {

// Lane walk of the signs in use; p > nmax/2 (every exponent below 2p), p
// odd, p < 2^32, p not dividing b.
void montgomery_lane_walk(sieve_worker_record* worker, uint32_t p) {
    enter_lane_walk_phase();
    lane_start_record start;
    prepare_montgomery_lane_walk(worker, p, &start);
    for (int s = 0; s < 2; s++) {
        if (terms.term_count[s] == 0) continue;
        const int32_t top = start_montgomery_lane_sign(worker, &start, s);
        if (top > 0) walk_lane_rows(worker, s, static_cast<uint32_t>(top), 0);
    }
}

// The step for prime p (odd; 2 < p < 2^31 in the sieve proper, larger
// values only while timing).  The worker's rounding scope is open for the
// direct walk.
void sieve_step_montgomery(sieve_worker_record* worker, uint64_t p) {
    if (p > 0xFFFFFFFFu) p = (p & 0xFFFFFu) | 0x7FF00001u;
    if (p <= settings.nmax / 2) {
        sieve_step_reciprocal(worker, p);
        return;
    }
    if (terms.base % p != 0) montgomery_lane_walk(worker, static_cast<uint32_t>(p));
}

bool avx2_supported() {
    return has_avx2() != 0;
}

bool never_by_default() {
    return false;
}

const montgomery_walk_record avx2_walk = {
    lane_kernel_avx2,
    lane_kernel_avx2_prefetch,
    fill_montgomery_powers_avx2,
    montgomery_lane_starts_avx2,
};

} // namespace

// The 32-lane path: only with --avx2, where the processor has AVX2 and the
// system saves its registers.  Its direct walk is the double form's.
extern const code_path_record avx2_code_path = {
    3,
    "avx2",
    "    --avx2             Process 32 terms in parallel with AVX2.",
    "AVX2 code path, ",
    avx2_lanes,
    nullptr,
    nullptr,
    powmod_two_lane,
    fill_powers_table_x64,
    &avx2_walk,
    sieve_step_montgomery,
    avx2_supported,
    "--avx2: this processor or operating system does not support AVX2.",
    never_by_default,
};
