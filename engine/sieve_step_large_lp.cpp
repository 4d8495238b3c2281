// Per-prime step of the large-prime program: the arithmetic chosen by the
// size of p, and the lane walk of the primes past the code path's own.
//
// - p below the bound of the path's own step (2^50 for the double form of
//   the reciprocal paths, 2^32 for the Montgomery form of the AVX2 path):
//   that step, exactly as the small-prime program runs it.
// - The AVX2 path above 2^32 and below 2^50, where the processor has FMA:
//   residues as doubles, exact products by fused multiply-add.
// - The AVX2 path above that, to 2^62: 64-bit residues in vectors, each
//   product by the table operand's precomputed quotient (Shoup's method).
// - Every other p below 2^62: 64-bit Montgomery products (R = 2^64).
// The vector forms compute every lane start in one batch of vector powers.
// Every exponent is below 2^32 < 2p past the path's own bound, so only the
// lane walk of sieve_step applies: b^-n is carried downward, from the top
// entry of each lane, through the rows of the path's lane layout; the top
// entries that do not fill a row are walked one by one first (a sign with
// fewer entries than lanes by that walk alone).  The accumulators hold b^-n
// or p - b^-n in normal form and are compared with the exponents directly
// (A = n; A = n - p only for p < 2^32), and every candidate row the kernel
// finds is tested exactly by the shared row test.  The change of arithmetic
// happens between two primes and shows in no file.
#include "engine/engine_internal.h"
#include "engine/kernels/kernels.h"
#include "engine/montgomery64.h"
#include "engine/shoup64.h"
#include "progress/progress.h"
#include "support/support.h"
#include "terms/term_table.h"

namespace {

// One prime's arithmetic for the walk: the product of an accumulator and a
// table entry (the tail), the lane start inv^n of entry j of sign s (the
// top entry of lane k, or of the sign as k = K - 1), and the row kernel.
struct large_walk_record {
    uint64_t p;
    uint64_t (*tail_product)(uint64_t a, uint32_t g, const large_walk_record* w);
    uint64_t (*start_power)(uint64_t inv, int s, uint32_t j, uint32_t k,
                            const large_walk_record* w);
    int32_t (*kernel)(uint64_t* accumulators, const uint32_t* rows, int32_t v,
                      const large_walk_record* w);
    const sieve_worker_record* worker;
    montgomery64_record montgomery;
    double_fma_record fma;
    // Starts computed ahead, K per sign, sign 0 first: the tops of lanes
    // 0 .. K-2, then the top entry (alone for a sign of fewer entries than
    // lanes).
    uint64_t starts[double_fma_batch];
};

// X for an entry from b^-n: itself for c = -1, p minus it for c = +1.
inline uint64_t signed_start(uint64_t inverse_power, int s, uint64_t p) {
    return s == 0 ? inverse_power : p - inverse_power;
}

void test_entry(const sieve_worker_record* worker, int s, uint32_t j, uint64_t a, uint64_t p) {
    const uint64_t e = terms.exponents[s][j];
    if (a == e || a + p == e) report_hit(worker, j, s);
}

// Lane walk of sign s; p does not divide b, every exponent below 2p.
void lane_walk_sign(const large_walk_record* w, uint64_t inv, int s) {
    const sieve_worker_record* worker = w->worker;
    const uint64_t p = w->p;
    const uint32_t lanes = worker->path->lanes;
    const uint32_t* gaps = terms.gaps[s];
    const uint32_t count = terms.entry_count[s];
    const uint32_t rows = worker->tables->rows[s];
    const uint32_t* lane_rows = worker->tables->lane_rows[s];
    // The accumulators are the worker's; their values stay below 2^62.
    uint64_t* a = reinterpret_cast<uint64_t*>(const_cast<int64_t*>(worker->accumulators));

    const uint32_t stop = rows == 0 ? 0 : lanes * rows - 1;
    uint64_t tail = signed_start(w->start_power(inv, s, count - 1, lanes - 1, w), s, p);
    for (uint32_t j = count - 1; j != stop; j--) {
        test_entry(worker, s, j, tail, p);
        tail = w->tail_product(tail, gaps[j - 1], w);
    }
    if (rows == 0) {
        test_entry(worker, s, 0, tail, p);
        return;
    }
    a[lanes - 1] = tail;
    for (uint32_t k = 0; k + 1 < lanes; k++)
        a[k] = signed_start(w->start_power(inv, s, (k + 1) * rows - 1, k, w), s, p);
    int32_t v = static_cast<int32_t>(rows - 1);
    do {
        report_row_hits(worker, lane_rows, static_cast<uint32_t>(v), s);
        v = w->kernel(a, lane_rows, v, w);
    } while (v >= 0);
}

// Both signs in use, b^-1 given.
void lane_walk(const large_walk_record* w, uint64_t inv) {
    enter_lane_walk_phase();
    for (int s = 0; s < 2; s++)
        if (terms.term_count[s] != 0) lane_walk_sign(w, inv, s);
}

// ---- 64-bit Montgomery: table in Montgomery form, accumulators normal ----

const uint64_t* montgomery_table(const large_walk_record* w) {
    return reinterpret_cast<const uint64_t*>(w->worker->powers);
}

uint64_t montgomery_tail(uint64_t a, uint32_t g, const large_walk_record* w) {
    return montgomery64_product(a, montgomery_table(w)[g], &w->montgomery);
}

uint64_t montgomery_start(uint64_t inv, int s, uint32_t j, uint32_t, const large_walk_record* w) {
    return montgomery64_power(inv, terms.exponents[s][j], &w->montgomery);
}

int32_t montgomery_kernel(uint64_t* accumulators, const uint32_t* rows, int32_t v,
                          const large_walk_record* w) {
    const uint64_t* table = montgomery_table(w);
    switch (w->worker->path->lanes) {
    case 4:
        return lane_kernel_montgomery64_4(table, accumulators, rows, v, &w->montgomery);
    case 6:
        return lane_kernel_montgomery64_6(table, accumulators, rows, v, &w->montgomery);
    case 32:
        return lane_kernel_montgomery64_32(table, accumulators, rows, v, &w->montgomery);
    default:
        return lane_kernel_montgomery64(table, accumulators, rows, v, &w->montgomery,
                                        w->worker->path->lanes);
    }
}

// p odd, large_prime_start < p < 2^62 or past the path's own bound.
void montgomery64_step(sieve_worker_record* worker, uint64_t p) {
    large_walk_record w = {p, montgomery_tail, montgomery_start, montgomery_kernel, worker, {}, {},
                           {}};
    montgomery64_init(&w.montgomery, p);
    uint64_t* table = reinterpret_cast<uint64_t*>(worker->powers);
    const sieve_tables_record* tables = worker->tables;
    table[0] = montgomery64_to_form(montgomery64_power(terms.base, terms.gmul, &w.montgomery),
                                    &w.montgomery);
    montgomery64_fill_powers(table, tables->lmin, tables->ladder, tables->llen, &w.montgomery);
    lane_walk(&w, static_cast<uint64_t>(invmod(terms.base, p)));
}

// ---- Doubles with FMA: the table as doubles, accumulators normal ----

const double* fma_table(const large_walk_record* w) {
    return reinterpret_cast<const double*>(w->worker->powers);
}

// The tail's products in the reciprocal form the table was filled in
// (exact: a*t/p < p < 2^50; the worker's scope open).
uint64_t fma_tail(uint64_t a, uint32_t g, const large_walk_record* w) {
    const int64_t t = static_cast<int64_t>(fma_table(w)[g]);
    return static_cast<uint64_t>(
        mulmod_reciprocal(static_cast<int64_t>(a), t, &w->worker->modulus));
}

// The start of lane k of sign s from the batch computed ahead.
uint64_t batch_start(uint64_t, int s, uint32_t, uint32_t k, const large_walk_record* w) {
    return w->starts[static_cast<uint32_t>(s) * w->worker->path->lanes + k];
}

// The exponents of every start of both signs, at their slots (0 for a sign
// not in use); returns their count, 2K.
uint32_t batch_exponents(const large_walk_record* w, uint32_t* exponents) {
    const uint32_t lanes = w->worker->path->lanes;
    for (int s = 0; s < 2; s++) {
        uint32_t* e = exponents + static_cast<uint32_t>(s) * lanes;
        for (uint32_t k = 0; k < lanes; k++)
            e[k] = 0;
        if (terms.term_count[s] == 0) continue;
        const uint32_t rows = w->worker->tables->rows[s];
        if (rows != 0)
            for (uint32_t k = 0; k + 1 < lanes; k++)
                e[k] = terms.exponents[s][(k + 1) * rows - 1];
        e[lanes - 1] = terms.exponents[s][terms.entry_count[s] - 1];
    }
    return 2 * lanes;
}

int32_t fma_kernel(uint64_t* accumulators, const uint32_t* rows, int32_t v,
                   const large_walk_record* w) {
    return lane_kernel_double_fma_avx2_32(fma_table(w), accumulators, rows, v, &w->fma);
}

// Calls convert(i) once for each filled entry i of the powers table: the
// dense part (up to lmin, or to lmin + 3 without a ladder, where the fill's
// last pass of four may pass lmin) and each ladder entry.
template <typename entry_fn>
void for_each_filled_entry(const sieve_tables_record* tables, entry_fn convert) {
    uint64_t dense_end = tables->llen == 0 ? uint64_t{tables->lmin} + 3 : tables->lmin;
    if (dense_end >= tables->powers_entries) dense_end = tables->powers_entries - 1;
    for (uint64_t i = 0; i <= dense_end; i++)
        convert(i);
    for (uint32_t k = 0; k < tables->llen; k++)
        convert(uint64_t{tables->lmin} + 1 + tables->ladder[k]);
}

// Every exponent of the signs in use below 2^31 (their top entries are
// their largest).
bool exponents_below_2_31() {
    for (int s = 0; s < 2; s++)
        if (terms.term_count[s] != 0 &&
            terms.exponents[s][terms.entry_count[s] - 1] >= (uint32_t{1} << 31))
            return false;
    return true;
}

// 2^32 <= p < 2^50 on a 32-lane path: x = b^gmul by the path's own power
// (exact below 2^50, rounding scope open), the table filled in doubles by
// FMA products, the lane starts in one batch of vector powers and the rows
// by the FMA kernel.
void double_fma_step(sieve_worker_record* worker, uint64_t p) {
    large_walk_record w = {p, fma_tail, batch_start, fma_kernel, worker, {}, {}, {}};
    double_fma_init(&w.fma, p);
    w.fma.short_exponents = exponents_below_2_31();
    worker->modulus = reciprocal_modulus(p);
    const sieve_tables_record* tables = worker->tables;
    double* table = reinterpret_cast<double*>(worker->powers);
    table[0] = static_cast<double>(worker->path->powmod(terms.base, terms.gmul, &worker->modulus));
    double_fma_fill_powers_avx2(table, tables->lmin, tables->ladder, tables->llen, &w.fma);
    const uint64_t inv = static_cast<uint64_t>(invmod(terms.base, p));
    uint32_t exponents[double_fma_batch];
    double_fma_powers_avx2(w.starts, exponents, batch_exponents(&w, exponents), inv, &w.fma);
    lane_walk(&w, inv);
}

// ---- Products with quotients: (value, quotient) entries, accumulators normal ----

uint64_t shoup_tail(uint64_t a, uint32_t g, const large_walk_record* w) {
    return shoup64_product(a, w->worker->quotient_powers[g], w->p);
}

int32_t shoup_kernel(uint64_t* accumulators, const uint32_t* rows, int32_t v,
                     const large_walk_record* w) {
    return lane_kernel_shoup64_avx2_32(w->worker->quotient_powers, accumulators, rows, v, w->p);
}

// 2^32 < p < 2^62 on the AVX2 path past the FMA form: the table filled in
// 64-bit Montgomery form, then each filled entry as value and quotient; the
// lane starts in one batch of vector powers from the squares of inv.
void shoup64_step(sieve_worker_record* worker, uint64_t p) {
    large_walk_record w = {p, shoup_tail, batch_start, shoup_kernel, worker, {}, {}, {}};
    const montgomery64_record* m = &w.montgomery;
    montgomery64_init(&w.montgomery, p);
    uint64_t* forms = reinterpret_cast<uint64_t*>(worker->powers);
    const sieve_tables_record* tables = worker->tables;
    forms[0] = montgomery64_to_form(montgomery64_power(terms.base, terms.gmul, m), m);
    montgomery64_fill_powers(forms, tables->lmin, tables->ladder, tables->llen, m);
    shoup64_entry* entries = worker->quotient_powers;
    for_each_filled_entry(tables,
                          [&](uint64_t i) { entries[i] = shoup64_entry_from_form(forms[i], m); });
    const uint64_t inv = static_cast<uint64_t>(invmod(terms.base, p));
    shoup64_entry squares[32];
    uint64_t square = montgomery64_to_form(inv, m);
    for (uint32_t i = 0; i < 32; i++) {
        squares[i] = shoup64_entry_from_form(square, m);
        square = montgomery64_product(square, square, m);
    }
    uint32_t exponents[double_fma_batch];
    shoup64_powers_avx2(w.starts, exponents, batch_exponents(&w, exponents), squares, p);
    lane_walk(&w, inv);
}

// Below this the path's own step is exact.
uint64_t own_step_bound(const code_path_record* path) {
    return path->montgomery != nullptr ? uint64_t{1} << 32 : large_prime_start;
}

} // namespace

void sieve_step_large(sieve_worker_record* worker, uint64_t p) {
    KV_ASSERT(p < (uint64_t{1} << 62) && (p & 1) != 0);
    if (terms.base % p == 0) return;
    // Hits name the prime through the worker's modulus record.
    worker->modulus.p = p;
    montgomery64_step(worker, p);
}

void sieve_step_by_size(sieve_worker_record* worker, uint64_t p) {
    const code_path_record* path = worker->path;
    if (p < own_step_bound(path)) {
        sieve_step(worker, p);
        return;
    }
    // Past 2^32 the AVX2 path (the one with a table of quotients) walks its
    // 32 lanes in vectors: FMA doubles below their bound where the
    // processor has FMA (asked once per process, thread-safe), products
    // with quotients above.
    static const bool fma_here = has_avx2_fma() != 0;
    if (path->lanes == 32 && worker->quotient_powers != nullptr) {
        if (terms.base % p == 0) return;
        worker->modulus.p = p;
        if (p < double_fma_limit && fma_here)
            double_fma_step(worker, p);
        else
            shoup64_step(worker, p);
        return;
    }
    sieve_step_large(worker, p);
}
