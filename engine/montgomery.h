// Montgomery arithmetic modulo an odd p < 2^32 with R = 2^32, the scalar
// forms of the AVX2 code path.  The reduction's data (p^-1 mod R and
// R^2 mod p) sit in the modulus record beside p (engine/modular.h); they
// need no rounding scope.
//
// A value a is in Montgomery form as a*R mod p.  montgomery_reduce(x) is
// x*R^-1 mod p by the subtractive reduction: with q = (x mod R)*p^-1 mod R
// the low halves of x and q*p are equal, so (x - q*p)/R is the difference
// of the high halves, in (-p, p), and one conditional addition of p brings
// it into [0, p).  No sum of two 64-bit values is formed, so the whole range
// p < 2^32 is exact.  The product of a value in normal form and one in
// Montgomery form comes out in normal form (a * bR * R^-1 = ab): the lane
// walk keeps its accumulators in normal form, compares them directly with
// the exponents, and converts only the powers table, once per prime.
#pragma once

#include <cstdint>

#include "engine/modular.h"

// Sets the Montgomery fields of m from m->p; p odd, 3 <= p < 2^32.
void montgomery_setup(modulus_record* m);
// The record of p with the Montgomery fields only (no reciprocal); p odd,
// 3 <= p < 2^32.
modulus_record montgomery_modulus(uint32_t p);

// x*R^-1 mod p in [0, p).  x < p*2^32 (every product of a residue and a
// value below 2^32 qualifies); m's Montgomery fields set.
inline uint32_t montgomery_reduce(uint64_t x, const modulus_record& m) {
    const uint32_t p = static_cast<uint32_t>(m.p);
    KV_ASSERT((x >> 32) < p);
    const uint32_t q = static_cast<uint32_t>(x) * m.montgomery_inverse;
    const uint32_t high = static_cast<uint32_t>(x >> 32);
    const uint32_t qp_high = static_cast<uint32_t>((uint64_t{q} * p) >> 32);
    const uint32_t t = high - qp_high;
    return high < qp_high ? t + p : t;
}

// a*b*R^-1 mod p; a and b below p (normal times Montgomery form gives
// normal form, Montgomery times Montgomery gives Montgomery form).
inline uint32_t montgomery_product(uint32_t a, uint32_t b, const modulus_record& m) {
    KV_ASSERT(a < m.p && b < m.p);
    return montgomery_reduce(uint64_t{a} * b, m);
}

// a*R mod p, a in Montgomery form; a below p.
inline uint32_t montgomery_form(uint32_t a, const modulus_record& m) {
    KV_ASSERT(a < m.p);
    return montgomery_reduce(uint64_t{a} * m.montgomery_r_squared, m);
}

// a^e mod p in normal form; a below p, any e (e = 0 gives 1).  Squares in
// Montgomery form, the result in normal form.
uint32_t montgomery_power(uint32_t a, uint64_t e, const modulus_record& m);

// Montgomery forms of x^(g+1) mod p for g = 0 .. lmin, then entry
// lmin + 1 + v for each ladder value v (v <= lmin), the powers table of the
// lane walk; x in normal form below p.
void fill_montgomery_powers(uint32_t* table, uint32_t x, uint32_t lmin, const uint32_t* ladder,
                            uint32_t llen, const modulus_record& m);

// The square ladder of a power: squares[i] = Montgomery form of a^(2^i)
// for i < bits; a below p, bits <= 32.
void montgomery_squares(uint32_t* squares, uint32_t a, uint32_t bits, const modulus_record& m);
