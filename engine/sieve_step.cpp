// Per-prime sieve step: finds every entry of the term table whose term
// n*b^n+c the prime p divides and hands it to the worker's hit handler.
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
//
// Everything the step writes is the worker's (modulus record, powers
// table, accumulators, held hits); the lane rows and the term table are
// only read.
#include "engine/engine_internal.h"
#include "progress/progress.h"
#include "run/settings.h"
#include "terms/term_table.h"

// Entries [0, m) of sign s in ascending order, b^n carried upward; any
// exponents.  The entries are walked as two chains side by side, the lower
// and the upper half, each with its own power start: one product chain is
// bound by the latency of its products, two independent ones run in about
// the time of one.  Hits of the upper half are held back in the worker's
// hit buffer and reported after those of the lower half, so every hit is
// still reported in ascending order.
static void direct_walk_sign(sieve_worker_record* worker, int s) {
    const modulus_record m = worker->modulus;
    const powmod_fn powmod = worker->path->powmod;
    const int64_t* powers = worker->powers;
    const uint32_t* exponents = terms.exponents[s];
    const uint32_t* gaps = terms.gaps[s];
    const uint32_t count = terms.entry_count[s];
    const int64_t target = s == 0 ? 1 : static_cast<int64_t>(m.p - 1);
    const uint32_t half = count / 2;

    // The upper chain: y_upper belongs to entry j_upper.
    uint32_t j_upper = half;
    int64_t y_upper = powmod(terms.base, exponents[half], &m);
    uint32_t* held = worker->held_hits;
    uint32_t held_count = 0;
    bool paused = false;

    int64_t y = powmod(terms.base, exponents[0], &m);
    for (uint32_t j = 0; j < half; j++) {
        if (j > 0) y = mulmod_reciprocal(y, powers[gaps[j - 1]], &m);
        if (mulmod_reciprocal(y, exponents[j], &m) == target) report_hit(worker, j, s);
        if (paused) continue;
        if (mulmod_reciprocal(y_upper, exponents[j_upper], &m) == target) {
            if (held_count == held_hit_capacity) {
                paused = true; // entry j_upper is tested again below
                continue;
            }
            held[held_count++] = j_upper;
        }
        if (++j_upper < count) y_upper = mulmod_reciprocal(y_upper, powers[gaps[j_upper - 1]], &m);
    }
    for (uint32_t i = 0; i < held_count; i++)
        report_hit(worker, held[i], s);
    while (j_upper < count) {
        if (mulmod_reciprocal(y_upper, exponents[j_upper], &m) == target)
            report_hit(worker, j_upper, s);
        if (++j_upper < count) y_upper = mulmod_reciprocal(y_upper, powers[gaps[j_upper - 1]], &m);
    }
}

// X for an entry from b^-n: itself for c = -1, p minus it for c = +1.
static inline int64_t signed_start(int64_t inverse_power, int s, uint64_t p) {
    return s == 0 ? inverse_power : static_cast<int64_t>(p) - inverse_power;
}

void report_row_hits(const sieve_worker_record* worker, const uint32_t* lane_rows, uint32_t v,
                     int s) {
    const uint32_t lanes = worker->path->lanes;
    const uint32_t rows = worker->tables->rows[s];
    const int64_t pp = static_cast<int64_t>(worker->modulus.p);
    const int64_t* a = worker->accumulators;
    const uint32_t* row = lane_row(lane_rows, lanes, v);
    for (uint32_t k = 0; k < lanes; k++) {
        int64_t e = row[k];
        if (a[k] == e || a[k] + pp == e) report_hit(worker, v + k * rows, s);
    }
}

void walk_lane_rows(sieve_worker_record* worker, int s, uint32_t top, uint32_t bottom) {
    KV_ASSERT(bottom <= top && top < worker->tables->rows[s]);
    const uint32_t* lane_rows = worker->tables->lane_rows[s];
    // The kernel sees the rows from `bottom` up as rows 0 .. top - bottom,
    // so it stops on reaching row `bottom` (its row 0).
    const uint32_t* slice = lane_row(lane_rows, worker->path->lanes, bottom);
    int32_t v = static_cast<int32_t>(top - bottom);
    const modulus_record* m = &worker->modulus;
    int64_t* a = worker->accumulators;
    const montgomery_walk_record* walk = worker->path->montgomery;
    if (walk != nullptr) {
        const montgomery_kernel_fn kernel = worker->prefetch ? walk->kernel_prefetch : walk->kernel;
        while ((v = kernel(a, slice, worker->montgomery_powers, v, m)) >= 0)
            report_row_hits(worker, lane_rows, bottom + static_cast<uint32_t>(v), s);
        return;
    }
    const lane_kernel_fn kernel =
        worker->prefetch ? worker->path->kernel_prefetch : worker->path->kernel;
    while ((v = kernel(a, slice, worker->powers, v, m)) >= 0)
        report_row_hits(worker, lane_rows, bottom + static_cast<uint32_t>(v), s);
}

// Start of the lane walk of sign s in the reciprocal form (see
// start_lane_sign); every sign holds at least K entries on these paths.
static int32_t start_reciprocal_lane_sign(sieve_worker_record* worker,
                                          const lane_start_record* start, int s) {
    const modulus_record m = worker->modulus;
    const uint64_t p = m.p;
    const powmod_fn powmod = worker->path->powmod;
    const int64_t* powers = worker->powers;
    const int64_t pp = static_cast<int64_t>(p);
    const int64_t inv = start->inverse;
    const uint32_t lanes = worker->path->lanes;
    const uint32_t* exponents = terms.exponents[s];
    const uint32_t* gaps = terms.gaps[s];
    const uint32_t count = terms.entry_count[s];
    const uint32_t rows = worker->tables->rows[s];
    int64_t* a = worker->accumulators;

    // Tail: the top count mod K entries, from the top down, ending on the
    // top entry of the last lane.
    uint32_t j = count - 1;
    int64_t tail = signed_start(powmod(inv, exponents[j], &m), s, p);
    while (j % lanes != lanes - 1) {
        int64_t e = exponents[j];
        if (tail == e || tail + pp == e) report_hit(worker, j, s);
        j--;
        tail = mulmod_reciprocal(tail, powers[gaps[j]], &m);
    }
    a[lanes - 1] = tail;
    for (uint32_t k = 0; k + 1 < lanes; k++)
        a[k] = signed_start(powmod(inv, exponents[(k + 1) * rows - 1], &m), s, p);
    report_row_hits(worker, worker->tables->lane_rows[s], rows - 1, s);
    return static_cast<int32_t>(rows - 1);
}

// Prepares the lane walk of p in the reciprocal form: the modulus record
// and powers table are set by the caller's step, b^-1 here.
static void prepare_reciprocal_lane_walk(uint64_t p, lane_start_record* start) {
    start->inverse = terms.base == 2 ? static_cast<int64_t>((p + 1) / 2) : invmod(terms.base, p);
}

// Modulus record and powers table of p in the reciprocal form; the
// worker's rounding scope open.
static void fill_reciprocal_tables(sieve_worker_record* worker, uint64_t p) {
    worker->modulus = reciprocal_modulus(p);
    const modulus_record* m = &worker->modulus;
    const sieve_tables_record* tables = worker->tables;
    worker->powers[0] = worker->path->powmod(terms.base, terms.gmul, m);
    worker->path->fill_powers_table(worker->powers, tables->lmin, tables->ladder, tables->llen, m);
}

void prepare_lane_walk(sieve_worker_record* worker, uint64_t p, lane_start_record* start) {
    KV_ASSERT(p > settings.nmax / 2 && terms.base % p != 0);
#if KV_BUILD_64
    if (worker->path->montgomery != nullptr) {
        prepare_montgomery_lane_walk(worker, p, start);
        return;
    }
#endif
    fill_reciprocal_tables(worker, p);
    prepare_reciprocal_lane_walk(p, start);
}

int32_t start_lane_sign(sieve_worker_record* worker, const lane_start_record* start, int s) {
#if KV_BUILD_64
    if (worker->path->montgomery != nullptr) return start_montgomery_lane_sign(worker, start, s);
#endif
    return start_reciprocal_lane_sign(worker, start, s);
}

void sieve_step_reciprocal(sieve_worker_record* worker, uint64_t p) {
    KV_ASSERT(worker->rounding.open && rounding_toward_zero_in_force());
    KV_ASSERT(p > 2 && (p & 1) != 0);
    if (terms.base % p == 0) return;
    fill_reciprocal_tables(worker, p);
    if (p <= settings.nmax / 2) {
        for (int s = 0; s < 2; s++)
            if (terms.term_count[s] != 0) direct_walk_sign(worker, s);
        return;
    }
    enter_lane_walk_phase();
    lane_start_record start;
    prepare_reciprocal_lane_walk(p, &start);
    for (int s = 0; s < 2; s++) {
        if (terms.term_count[s] == 0) continue;
        const int32_t top = start_reciprocal_lane_sign(worker, &start, s);
        if (top > 0) walk_lane_rows(worker, s, static_cast<uint32_t>(top), 0);
    }
}
