// Step and run of the AVX2 code path: the lane walk in Montgomery
// arithmetic modulo p < 2^32, 32 lanes per sign.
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
// shared step's direct walk in the double form.
//
// The prefetch timing feeds the step values near 2^51; they become odd
// values just below 2^31 here, so the timing measures the lane walk of the
// real primes (their hits are dropped like every timing hit).
#include <cstring>

#include "engine/engine.h"
#include "engine/kernels/kernels.h"
#include "factors/factors.h"
#include "progress/progress.h"
#include "run/settings.h"
#include "support/support.h"
#include "terms/term_table.h"

namespace {

// The powers table of a run in Montgomery form; gmax + 64 entries.
uint32_t* montgomery_table = nullptr;

const code_path_record* avx2_path() {
    return &code_paths[3];
}

// X for an entry from b^-n: itself for c = -1, p minus it for c = +1 (a
// timing modulus that is not prime may give b^-n = 0, which stays 0).
int64_t signed_start(uint32_t inverse_power, int s, uint32_t p) {
    if (s == 0 || inverse_power == 0) return inverse_power;
    return static_cast<int64_t>(p - inverse_power);
}

// Tests entry j of sign s, whose X is a, exactly.
void test_entry(int s, uint32_t j, uint32_t a, uint32_t p) {
    const uint64_t e = terms.exponents[s][j];
    if (a == e || uint64_t{a} + p == e) record_sieve_hit(j, s, p);
}

// The entries of sign s above entry stop, from the top entry (whose X is
// a) down, each tested exactly; returns the X of entry stop, untested.
uint32_t walk_tail(int s, uint32_t a, uint32_t stop, const montgomery_modulus& m) {
    const uint32_t* gaps = terms.gaps[s];
    for (uint32_t j = terms.entry_count[s] - 1; j != stop; j--) {
        test_entry(s, j, a, m.p);
        a = montgomery_product(a, montgomery_table[gaps[j - 1]], m);
    }
    return a;
}

// Lane walk of the signs in use; p > nmax/2 (every exponent below 2p), p
// odd, p < 2^32, p not dividing b.
void montgomery_lane_walk(uint32_t p) {
    run_phase = 4;
    const montgomery_modulus m = montgomery_setup(p);
    const uint32_t x = montgomery_power(terms.base % p, terms.gmul, m);
    fill_montgomery_powers_avx2(montgomery_table, x, sieve_tables.lmin, sieve_tables.ladder,
                                sieve_tables.llen, &m);
    const uint32_t inverse =
        terms.base == 2 ? (p + 1) / 2 : static_cast<uint32_t>(invmod(terms.base, p));

    // Exponents of the starts: per sign the tops of lanes 0 .. K-2, then
    // the top entry; a sign of fewer than K entries needs only the latter.
    constexpr uint32_t lanes = avx2_lanes;
    uint32_t start_exponents[2 * lanes], starts[2 * lanes];
    uint32_t first[2] = {0, 0};
    uint32_t count = 0;
    for (int s = 0; s < 2; s++) {
        if (terms.term_count[s] == 0) continue;
        const uint32_t rows = terms.entry_count[s] / lanes;
        first[s] = count;
        if (rows != 0)
            for (uint32_t k = 0; k + 1 < lanes; k++)
                start_exponents[count++] = terms.exponents[s][(k + 1) * rows - 1];
        start_exponents[count++] = terms.exponents[s][terms.entry_count[s] - 1];
    }
    montgomery_lane_starts_avx2(starts, start_exponents, count, inverse, &m);

    const montgomery_kernel_fn kernel =
        settings.prefetch_choice > 0 ? lane_kernel_avx2_prefetch : lane_kernel_avx2;
    for (int s = 0; s < 2; s++) {
        if (terms.term_count[s] == 0) continue;
        const uint32_t rows = terms.entry_count[s] / lanes;
        const uint32_t* start = starts + first[s];
        if (rows == 0) {
            const uint32_t a = static_cast<uint32_t>(signed_start(start[0], s, p));
            test_entry(s, 0, walk_tail(s, a, 0, m), p);
            continue;
        }
        int64_t* record = sieve_tables.lane_record[s];
        const uint32_t top = static_cast<uint32_t>(signed_start(start[lanes - 1], s, p));
        record[lanes - 1] = walk_tail(s, top, lanes * rows - 1, m);
        for (uint32_t k = 0; k + 1 < lanes; k++)
            record[k] = signed_start(start[k], s, p);
        const uint32_t* row0 = lane_row(record, lanes, 0);
        int32_t v = static_cast<int32_t>(rows - 1);
        do {
            report_row_hits(record, lanes, rows, static_cast<uint32_t>(v), s, p);
            v = kernel(record, row0, v, montgomery_table, &m);
        } while (v >= 0);
    }
}

} // namespace

// The step for prime p (odd; 2 < p < 2^31 in the sieve proper, larger
// values only while timing).  Tables and the Montgomery table are built.
void sieve_step_avx2(uint64_t p) {
    if (p > 0xFFFFFFFFu) p = (p & 0xFFFFFu) | 0x7FF00001u;
    if (p <= settings.nmax / 2) {
        sieve_step_on_path(avx2_path(), p);
        return;
    }
    // The found-factor handler verifies a hit in the double form, which
    // needs the context of p.
    mod_begin(p);
    if (terms.base % p != 0) montgomery_lane_walk(static_cast<uint32_t>(p));
    mod_end();
}

// One complete run over [pmin, pmax] on the AVX2 path: the shared run with
// the Montgomery table beside the shared tables.
void run_sieve_avx2(uint64_t pmin, uint64_t pmax) {
    const uint64_t entries = uint64_t{terms.gmax} + 64;
    montgomery_table =
        static_cast<uint32_t*>(aligned_alloc_or_exit(64, entries * 4, "Montgomery powers table"));
    std::memset(montgomery_table, 0, entries * 4);
    run_sieve_on_path(avx2_path(), pmin, pmax);
    aligned_release(montgomery_table);
    montgomery_table = nullptr;
}
