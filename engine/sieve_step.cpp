// Per-prime sieve step: finds every entry of the term table whose term
// n*b^n+c the prime p divides and hands it to the found-factor handler.
//
// For p not dividing b, p | n*b^n+c exactly when n*b^n = -c (mod p), or
// equivalently when n = X (mod p) with X = b^-n for c = -1 and X = p - b^-n
// for c = +1.
// - Direct walk, for p <= nmax/2: b^n is carried upward entry by entry
//   (one product by the power for the gap) and n*b^n is compared with -c;
//   two products per entry, exact for any exponent.  The lower and upper
//   halves are walked as two independent chains side by side.
// - Lane walk, for p > nmax/2: every exponent is below 2p, so n mod p is n
//   or n - p and the comparison with X needs no reduction.  b^-n is carried
//   downward, from the top entry of each lane, in K interleaved lanes
//   through the code path's row kernel, one product per entry.  The top
//   entries that do not fill a row are walked first, one by one, and that
//   walk ends on the top entry of the last lane, which starts that lane.
// A prime that divides b divides no term (every term is then c mod p); its
// inverse of b does not exist, so such a prime is passed over entirely.
#include "engine/engine.h"
#include "factors/factors.h"
#include "progress/progress.h"
#include "run/settings.h"
#include "terms/term_table.h"

// Upper-half hits held back while the lower half is walked; when more come,
// the upper chain pauses and finishes after the lower half.
constexpr uint32_t held_hit_capacity = 64;

// Entries [0, m) of sign s in ascending order, b^n carried upward; any
// exponents.  The entries are walked as two chains side by side, the lower
// and the upper half, each with its own powmod start: one product chain is
// bound by the latency of its products, two independent ones run in about
// the time of one.  Hits of the upper half are held back and reported after
// those of the lower half, so every hit is still reported in ascending order.
static void direct_walk_sign(const code_path_record* path, uint64_t p, int s) {
    const int64_t* powers = sieve_tables.powers;
    const uint32_t* exponents = terms.exponents[s];
    const uint32_t* gaps = terms.gaps[s];
    const uint32_t m = terms.entry_count[s];
    const int64_t target = s == 0 ? 1 : static_cast<int64_t>(p - 1);
    const uint32_t half = m / 2;

    // The upper chain: y_upper belongs to entry j_upper.
    uint32_t j_upper = half;
    int64_t y_upper = path->powmod(terms.base, exponents[half], p);
    uint32_t held[held_hit_capacity];
    uint32_t held_count = 0;
    bool paused = false;

    int64_t y = path->powmod(terms.base, exponents[0], p);
    for (uint32_t j = 0; j < half; j++) {
        if (j > 0) y = mulmod(y, powers[gaps[j - 1]], p);
        if (mulmod(y, exponents[j], p) == target) record_sieve_hit(j, s, p);
        if (paused) continue;
        if (mulmod(y_upper, exponents[j_upper], p) == target) {
            if (held_count == held_hit_capacity) {
                paused = true; // entry j_upper is tested again below
                continue;
            }
            held[held_count++] = j_upper;
        }
        if (++j_upper < m) y_upper = mulmod(y_upper, powers[gaps[j_upper - 1]], p);
    }
    for (uint32_t i = 0; i < held_count; i++)
        record_sieve_hit(held[i], s, p);
    while (j_upper < m) {
        if (mulmod(y_upper, exponents[j_upper], p) == target) record_sieve_hit(j_upper, s, p);
        if (++j_upper < m) y_upper = mulmod(y_upper, powers[gaps[j_upper - 1]], p);
    }
}

// Both signs in use, s = 0 first.
static void direct_walk(const code_path_record* path, uint64_t p) {
    for (int s = 0; s < 2; s++)
        if (terms.term_count[s] != 0) direct_walk_sign(path, p, s);
}

// X for an entry from b^-n: itself for c = -1, p minus it for c = +1.
static inline int64_t signed_start(int64_t inverse_power, int s, uint64_t p) {
    return s == 0 ? inverse_power : static_cast<int64_t>(p) - inverse_power;
}

void report_row_hits(const int64_t* record, uint32_t lanes, uint32_t rows, uint32_t v, int s,
                     uint64_t p) {
    const int64_t pp = static_cast<int64_t>(p);
    const uint32_t* row = lane_row(record, lanes, v);
    for (uint32_t k = 0; k < lanes; k++) {
        int64_t e = row[k];
        if (record[k] == e || record[k] + pp == e) record_sieve_hit(v + k * rows, s, p);
    }
}

// Lane walk; every exponent below 2p; p does not divide b.
static void lane_walk(const code_path_record* path, uint64_t p) {
    run_phase = 4;
    const int64_t inv = terms.base == 2 ? static_cast<int64_t>((p + 1) / 2) : invmod(terms.base, p);
    const int64_t* powers = sieve_tables.powers;
    const int64_t pp = static_cast<int64_t>(p);
    const uint32_t lanes = path->lanes;
    const lane_kernel_fn kernel =
        settings.prefetch_choice > 0 ? path->kernel_prefetch : path->kernel;
    for (int s = 0; s < 2; s++) {
        if (terms.term_count[s] == 0) continue;
        const uint32_t* exponents = terms.exponents[s];
        const uint32_t* gaps = terms.gaps[s];
        const uint32_t m = terms.entry_count[s];
        const uint32_t rows = m / lanes;
        int64_t* record = sieve_tables.lane_record[s];

        // Tail: the top m mod K entries, from the top down, ending on the
        // top entry of the last lane.
        uint32_t j = m - 1;
        int64_t a = signed_start(path->powmod(inv, exponents[j], p), s, p);
        while (j % lanes != lanes - 1) {
            int64_t e = exponents[j];
            if (a == e || a + pp == e) record_sieve_hit(j, s, p);
            j--;
            a = mulmod(a, powers[gaps[j]], p);
        }
        record[lanes - 1] = a;
        for (uint32_t k = 0; k + 1 < lanes; k++)
            record[k] = signed_start(path->powmod(inv, exponents[(k + 1) * rows - 1], p), s, p);

        // Rows from the top down.  The kernel only finds the next row with
        // a candidate lane; every lane of that row is tested exactly here.
        int32_t v = static_cast<int32_t>(rows - 1);
        do {
            report_row_hits(record, lanes, rows, static_cast<uint32_t>(v), s, p);
            v = kernel(powers, record, v, p);
        } while (v >= 0);
    }
}

// The step for prime p on a code path whose tables are built.  p odd;
// 2 < p < 2^31 in the sieve proper (larger values only while timing, whose
// results are discarded).
void sieve_step_on_path(const code_path_record* path, uint64_t p) {
    mod_begin(p);
    if (terms.base % p != 0) {
        int64_t* powers = sieve_tables.powers;
        powers[0] = path->powmod(terms.base, terms.gmul, p);
        path->fill_powers_table(powers, sieve_tables.lmin, sieve_tables.ladder, sieve_tables.llen,
                                p);
        if (p <= settings.nmax / 2)
            direct_walk(path, p);
        else
            lane_walk(path, p);
    }
    mod_end();
}
