// Per-prime step of the large-prime program for primes 2^50 < p < 2^62:
// the lane walk of sieve_step (engine/sieve_step.cpp) on exact 64-bit
// Montgomery products, over the same lane rows and the worker's own powers
// table and accumulators.  Every exponent is below 2^32 < 2p, so the lane
// walk always applies; the direct walk never does.
//
// The powers table is filled in Montgomery form (x^(g+1)*R mod p) and the
// lane accumulators hold b^-n or p - b^-n in normal form, so every product
// of the walk is again in normal form and compares with the exponents
// directly: X = n (X = n - p needs p < 2^32; the test is kept so the walk
// holds for any odd p the record accepts).  The arithmetic is integer only
// and never depends on the worker's rounding scope.
#include "engine/engine_internal.h"
#include "engine/kernels/kernels.h"
#include "engine/montgomery64.h"
#include "progress/progress.h"
#include "terms/term_table.h"

namespace {

// X for an entry from b^-n: itself for c = -1, p minus it for c = +1.
inline uint64_t signed_start_large(uint64_t inverse_power, int s, uint64_t p) {
    return s == 0 ? inverse_power : p - inverse_power;
}

// A = n, or A = n - p (possible only for p < 2^32).
inline bool lane_hit(uint64_t a, uint64_t e, uint64_t p) {
    return a == e || a + p == e;
}

// The row kernel for the path's lane count.
int32_t walk_rows(const uint64_t* powers, uint64_t* accumulators, const uint32_t* rows, int32_t v,
                  const montgomery64_record* m, uint32_t lanes) {
    if (lanes == 4) return lane_kernel_montgomery64_4(powers, accumulators, rows, v, m);
    if (lanes == 6) return lane_kernel_montgomery64_6(powers, accumulators, rows, v, m);
    return lane_kernel_montgomery64(powers, accumulators, rows, v, m, lanes);
}

// Lane walk of sign s, as lane_walk_sign: the tail entries from the top
// down, then the rows through the kernel, each candidate row tested exactly.
void lane_walk_sign_large(sieve_worker_record* worker, const uint64_t* powers, uint64_t inv,
                          const montgomery64_record* m, int s) {
    const uint64_t p = m->p;
    const uint32_t lanes = worker->path->lanes;
    const uint32_t* exponents = terms.exponents[s];
    const uint32_t* gaps = terms.gaps[s];
    const uint32_t count = terms.entry_count[s];
    const uint32_t rows = worker->tables->rows[s];
    const uint32_t* lane_rows = worker->tables->lane_rows[s];
    uint64_t* a = reinterpret_cast<uint64_t*>(worker->accumulators);

    uint32_t j = count - 1;
    uint64_t tail = signed_start_large(montgomery64_power(inv, exponents[j], m), s, p);
    while (j % lanes != lanes - 1) {
        if (lane_hit(tail, exponents[j], p)) report_hit(worker, j, s);
        j--;
        tail = montgomery64_product(tail, powers[gaps[j]], m);
    }
    a[lanes - 1] = tail;
    for (uint32_t k = 0; k + 1 < lanes; k++)
        a[k] = signed_start_large(montgomery64_power(inv, exponents[(k + 1) * rows - 1], m), s, p);

    int32_t v = static_cast<int32_t>(rows - 1);
    do {
        const uint32_t* row = lane_row(lane_rows, lanes, static_cast<uint32_t>(v));
        for (uint32_t k = 0; k < lanes; k++)
            if (lane_hit(a[k], row[k], p))
                report_hit(worker, static_cast<uint32_t>(v) + k * rows, s);
        v = walk_rows(powers, a, lane_rows, v, m, lanes);
    } while (v >= 0);
}

} // namespace

void sieve_step_large(sieve_worker_record* worker, uint64_t p) {
    KV_ASSERT(p > large_prime_start && p < (uint64_t{1} << 62) && (p & 1) != 0);
    if (terms.base % p == 0) return;
    // Hits name the prime through the worker's modulus record.
    worker->modulus.p = p;
    montgomery64_record m;
    montgomery64_init(&m, p);
    uint64_t* powers = reinterpret_cast<uint64_t*>(worker->powers);
    const sieve_tables_record* tables = worker->tables;
    powers[0] = montgomery64_to_form(montgomery64_power(terms.base, terms.gmul, &m), &m);
    montgomery64_fill_powers(powers, tables->lmin, tables->ladder, tables->llen, &m);
    run_phase = phase_lane_walk;
    const uint64_t inv = montgomery64_inverse(terms.base, &m);
    for (int s = 0; s < 2; s++)
        if (terms.term_count[s] != 0) lane_walk_sign_large(worker, powers, inv, &m, s);
}
