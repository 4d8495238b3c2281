// Modular arithmetic modulo one prime, reduced by a floating-point quotient
// estimate from a reciprocal rounded toward zero ("reciprocal reduction").
//
// Everything a product needs travels in one plain modulus record that each
// product and power takes as an argument (FLINT's nmod_t is the model), so
// several primes can be in flight at once.  The floating-point control
// state the estimates rely on (rounding toward zero; in the 32-bit build
// also the x87's 64-bit precision) is not part of the record: a rounding
// scope sets it once for a worker's stretch of primes and puts it back
// afterwards, and every record and product inside the scope relies on it.
//
// The x86-64 build uses the double form (reciprocal and estimate in IEEE
// double under the MXCSR); the 32-bit build the extended form (x87
// extended precision under its control word).  Residues are signed 64-bit
// values in [0, p).
//
// mulmod_reciprocal: the quotient is estimated from r with every floating
// operation rounding toward zero, so the estimate never exceeds a*b/p and
// the remainder t = a*b - q*p (wrapping 64-bit arithmetic) is never
// negative.  The estimate is at most one below the true quotient while
// a*b/p stays below 2^50 (double) or 2^61 (extended), so one conditional
// subtraction brings t into [0, p).  Beyond those bounds (timing moduli
// near 2^51) the result stays congruent to a*b and nothing traps, but it
// may be left in [p, 2p).  It sits on the hot path of the direct walk and
// the table fill, so it is defined here for inlining in every caller.
#pragma once

#include <cstdint>

#include "support/build_config.h"

#if KV_BUILD_64
typedef double reciprocal_float;
#else
typedef long double reciprocal_float;
#endif

// One prime's modulus.  Built by reciprocal_modulus inside an open rounding
// scope, or by montgomery_modulus (engine/montgomery.h) for Montgomery's
// reduction; read-only afterwards, so any number of them may exist at once.
struct modulus_record {
    uint64_t p;
    reciprocal_float r; // 1/p rounded toward zero, so r <= 1/p; 0 when not set
    // Montgomery's reduction with R = 2^32, for odd p < 2^32 (0 when not set):
    uint32_t montgomery_inverse;   // p^-1 mod 2^32
    uint32_t montgomery_r_squared; // 2^64 mod p, for conversions into Montgomery form
};

// The floating-point control fields a rounding scope replaced.
struct rounding_scope_record {
    uint32_t saved_fields;
    int open;
};

// Saves the rounding (and x87 precision) fields and sets rounding toward
// zero (and 64-bit precision).  Scope not open; scopes do not nest.
void open_rounding_scope(rounding_scope_record* scope);
// Puts back the saved fields, every other control bit as it is now.  Scope open.
void close_rounding_scope(rounding_scope_record* scope);
// True while the control state of an open scope is in force (checks).
bool rounding_toward_zero_in_force();
// The modulus record of p (p >= 2).  A rounding scope is open.
modulus_record reciprocal_modulus(uint64_t p);

// a^e mod p in [0, p), right-to-left square-and-multiply.  Scope open;
// p < 2^31 for the sieve (known factors: the build's verification bound);
// a any value below 2^32 or a residue.  e = 0 gives 1.
int64_t powmod_reciprocal(int64_t a, uint64_t e, const modulus_record* m);
#if KV_BUILD_64
// Two-lane form: both products of each pass side by side, the result kept
// by mask.  Same result as powmod_reciprocal for p < 2^31.
int64_t powmod_two_lane(int64_t a, uint64_t e, const modulus_record* m);
#endif
// Inverse of a modulo p; 2 <= a < 2^32, p not dividing a; needs no scope.
int64_t invmod(uint32_t a, uint64_t p);

// t - p when that is not negative, else t; t in [0, 2p).  Without a branch
// (a conditional move): the reduction of every product that does not
// choose its own form.
inline int64_t reduce_once(uint64_t t, uint64_t p) {
    const int64_t reduced = static_cast<int64_t>(t - p);
    return reduced >= 0 ? reduced : static_cast<int64_t>(t);
}

// The same as reduce_once as a branch predicted not taken, for chains whose
// estimate is almost always the exact quotient: the rarely needed
// subtraction then stays out of the chain's dependencies.  In the x86-64
// build the empty asm stops the compiler from turning it into a
// conditional move.
inline int64_t reduce_once_predicted(uint64_t t, uint64_t p) {
    int64_t a = static_cast<int64_t>(t);
    if (__builtin_expect(static_cast<int64_t>(t - p) >= 0, 0)) {
        a = static_cast<int64_t>(t - p);
#if KV_BUILD_64
        __asm__("" : "+r"(a));
#endif
    }
    return a;
}

#if KV_BUILD_64

// Double form: (a*r)*b in IEEE double under rounding toward zero; the
// conversion to int64 truncates (cvttsd2si).  a a residue; b a residue or
// a 32-bit multiplier; a*b/p below 2^50; scope open.
inline int64_t mulmod_reciprocal(int64_t a, int64_t b, const modulus_record* m) {
    double estimate = (static_cast<double>(a) * m->r) * static_cast<double>(b);
    uint64_t q = static_cast<uint64_t>(static_cast<int64_t>(estimate));
    return reduce_once(static_cast<uint64_t>(a) * static_cast<uint64_t>(b) - q * m->p, m->p);
}

#else

// Truncating conversion of a non-negative x87 value below 2^63.  The open
// scope has set the x87 rounding field toward zero, so a plain fistp
// truncates; the compiler's own conversion would reload the control word
// twice per product.
inline int64_t x87_truncate_in_scope(long double value) {
    int64_t result;
    __asm__("fistpll %0" : "=m"(result) : "t"(value) : "st");
    return result;
}

// v on the x87 unit.  Values below 2^31 (every residue and most multipliers
// of the sieve proper) are loaded as 32-bit integers: a 64-bit load of a
// value just stored from a register pair stalls on store forwarding, which
// on a chain of products costs more than the product itself.
inline long double x87_value(int64_t v) {
    uint64_t bits = static_cast<uint64_t>(v);
    if (__builtin_expect(bits < 0x80000000u, 1))
        return static_cast<long double>(static_cast<int32_t>(bits));
    return static_cast<long double>(v);
}

// Extended form: (a*b)*r in x87 extended precision (64-bit significand,
// rounding toward zero from the open scope).  a a residue; b a residue or a
// 32-bit multiplier; a*b/p below 2^61.
//
// r is read from the record: between the C++ statements of the step the
// compiler owns the x87 register stack, so the reciprocal cannot stay on
// its top for a whole prime as a hand-written loop could keep it; it is
// reloaded from memory (one fld per product).
inline int64_t mulmod_reciprocal(int64_t a, int64_t b, const modulus_record* m) {
    long double estimate = (x87_value(a) * x87_value(b)) * m->r;
    uint64_t q = static_cast<uint64_t>(x87_truncate_in_scope(estimate));
    return reduce_once(static_cast<uint64_t>(a) * static_cast<uint64_t>(b) - q * m->p, m->p);
}

#endif
