// Inline modular product of the build's form (see engine/engine.h).
//
// a*b mod p without a division: the quotient is estimated from the
// reciprocal r of the open modulus context with every floating operation
// rounding toward zero, so the estimate never exceeds a*b/p and the exact
// remainder t = a*b - q*p (wrapping 64-bit arithmetic) is never negative.
// The estimate is at most one below the true quotient while a*b/p stays
// below 2^50 (double) or 2^61 (extended), so one conditional subtraction
// brings t into [0, p).  Beyond those bounds (timing moduli near 2^51) the
// result stays congruent to a*b and nothing traps, but it may be left in
// [p, 2p).
//
// This sits on the hot path of the direct walk and the table fill, so it is
// defined here for inlining in every caller.
#pragma once

#include <cstdint>

#if KV_BUILD_64

// Double form: (a*r)*b in IEEE double under MXCSR rounding toward zero;
// the conversion to int64 truncates (cvttsd2si).
inline int64_t mulmod(int64_t a, int64_t b, uint64_t p) {
    double estimate = (static_cast<double>(a) * mod_context.r) * static_cast<double>(b);
    uint64_t q = static_cast<uint64_t>(static_cast<int64_t>(estimate));
    uint64_t t = static_cast<uint64_t>(a) * static_cast<uint64_t>(b) - q * p;
    uint64_t reduced = t - p;
    if (static_cast<int64_t>(reduced) >= 0) t = reduced;
    return static_cast<int64_t>(t);
}

#else

// Truncating conversion of a non-negative x87 value below 2^63.  The open
// context has set the x87 rounding field toward zero, so a plain fistp
// truncates; the compiler's own conversion would reload the control word
// twice per product.
inline int64_t x87_truncate_in_context(long double value) {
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
    if (bits < 0x80000000u) return static_cast<long double>(static_cast<int32_t>(bits));
    return static_cast<long double>(v);
}

// Extended form: (a*b)*r in x87 extended precision (64-bit significand,
// rounding toward zero from the control word of the open context).
//
// r is read from mod_context.r: between the C++ statements of the step the
// compiler owns the x87 register stack, so the reciprocal cannot stay on
// its top from mod_begin to mod_end as a hand-written loop could keep it;
// it is reloaded from memory (one fld per product).
inline int64_t mulmod(int64_t a, int64_t b, uint64_t p) {
    long double estimate = (x87_value(a) * x87_value(b)) * mod_context.r;
    uint64_t q = static_cast<uint64_t>(x87_truncate_in_context(estimate));
    uint64_t t = static_cast<uint64_t>(a) * static_cast<uint64_t>(b) - q * p;
    uint64_t reduced = t - p;
    if (static_cast<int64_t>(reduced) >= 0) t = reduced;
    return static_cast<int64_t>(t);
}

#endif
