// Montgomery arithmetic on 64-bit residues for odd moduli p < 2^62 (x86-64
// build): R = 2^64, the product a*b*R^-1 mod p from one 128-bit product
// a*b, the low product q = (a*b mod R)*p^-1 mod R and the high half of q*p,
// subtracted from the high half of a*b (Montgomery's REDC in its
// subtracting form, which needs no carry from the low halves).  No division and no floating point,
// so the results are exact for every p the record accepts and independent of the rounding mode that
// a modulus context sets.
//
// A value in Montgomery form stands for v*R mod p.  The product of a value
// in normal form and one in Montgomery form comes out in normal form; that
// is how the lane walk uses it: the powers table is converted once per
// prime, the accumulators stay normal and compare directly with exponents.
#pragma once

#include <cstdint>

#include "support/build_config.h"

#if KV_BUILD_64

// One odd modulus p < 2^62 and its Montgomery constants; filled by
// montgomery64_init, read only after that (one per prime, per worker).
struct montgomery64_record {
    uint64_t p;
    uint64_t p_inv;    // p^-1 mod 2^64
    uint64_t r_mod_p;  // R mod p: 1 in Montgomery form
    uint64_t r2_mod_p; // R^2 mod p: converts normal values to Montgomery form
};

// Fills the record for p; p odd, 3 <= p < 2^62.
void montgomery64_init(montgomery64_record* m, uint64_t p);

// t*R^-1 mod p in [0, p).  t < p*R.
inline uint64_t montgomery64_reduce(unsigned __int128 t, const montgomery64_record* m) {
    KV_ASSERT((t >> 64) < m->p);
    // q*p = t mod R, so t - q*p is a multiple of R: (t - q*p)/R is the
    // difference of the high halves, in (-p, p) since both are below p.
    const uint64_t q = static_cast<uint64_t>(t) * m->p_inv;
    const uint64_t high = static_cast<uint64_t>(t >> 64);
    const uint64_t qp_high =
        static_cast<uint64_t>((static_cast<unsigned __int128>(q) * m->p) >> 64);
    uint64_t r = high - qp_high;
    if (high < qp_high) r += m->p;
    return r;
}

// a*b*R^-1 mod p in [0, p).  a < p; b any 64-bit value (a*b < p*R).
inline uint64_t montgomery64_product(uint64_t a, uint64_t b, const montgomery64_record* m) {
    KV_ASSERT(a < m->p);
    return montgomery64_reduce(static_cast<unsigned __int128>(a) * b, m);
}

// a*R mod p: a in Montgomery form.  a any 64-bit value.
inline uint64_t montgomery64_to_form(uint64_t a, const montgomery64_record* m) {
    return montgomery64_product(m->r2_mod_p, a, m);
}

// a*R^-1 mod p: the normal value of a in Montgomery form.  a any 64-bit value.
inline uint64_t montgomery64_from_form(uint64_t a, const montgomery64_record* m) {
    return montgomery64_reduce(a, m);
}

// a^e mod p in [0, p), normal form in and out; a any 64-bit value, e = 0
// gives 1 (0 for p = 1 never arises: p >= 3).
uint64_t montgomery64_power(uint64_t a, uint64_t e, const montgomery64_record* m);
// a^-1 mod p in [1, p - 1], normal form, by Fermat: p prime, p not dividing a.
uint64_t montgomery64_inverse(uint64_t a, const montgomery64_record* m);
// The powers table in Montgomery form from powers[0] = x*R mod p, with the
// layout and entries of fill_powers_table (entry g = x^(g+1), each ladder
// value v gives entry lmin + 1 + v).  Room for lmin + 4 entries at least
// and for every ladder entry; each ladder value at most lmin.
void montgomery64_fill_powers(uint64_t* powers, uint32_t lmin, const uint32_t* ladder,
                              uint32_t llen, const montgomery64_record* m);

#endif
