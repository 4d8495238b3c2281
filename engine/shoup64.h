// Products by a fixed operand with its precomputed quotient (Shoup's
// method) for odd moduli p < 2^62 (x86-64 build): the operand b < p is
// stored with w = floor(b*2^64/p); then q = floor(a*w/2^64) is floor(a*b/p)
// or one less, for any 64-bit a, and a*b - q*p, computed modulo 2^64,
// lies in [0, 2p): one subtraction of p at most.  Why: a*w/2^64 equals
// a*b/p - a*m/(p*2^64) with m = b*2^64 mod p < p, and a*m/(p*2^64) < 1.
//
// The lane walk of the AVX2 path keeps its powers table in this form past
// the FMA form's bound: entries come from the Montgomery form m = b*R mod p
// (R = 2^64) of engine/montgomery64.h, since b*2^64 = w*p + m gives
// w = -m*p^-1 mod 2^64 exactly (w < 2^64 because b < p): one product, no
// division.
#pragma once

#include <cstdint>

#include "engine/montgomery64.h"

#if KV_BUILD_64

// An operand b < p and its quotient floor(b*2^64/p); the AVX2 kernel loads
// both halves of an entry at once.
struct shoup64_entry {
    uint64_t value;
    uint64_t quotient;
};

// The entry of b from its Montgomery form m = b*R mod p, m < p.
inline shoup64_entry shoup64_entry_from_form(uint64_t m, const montgomery64_record* r) {
    KV_ASSERT(m < r->p);
    return {montgomery64_from_form(m, r), (0 - m) * r->p_inv};
}

// a*b mod p in [0, p); a any 64-bit value, b the entry's operand, p < 2^63.
inline uint64_t shoup64_product(uint64_t a, shoup64_entry b, uint64_t p) {
    const uint64_t q =
        static_cast<uint64_t>((static_cast<unsigned __int128>(a) * b.quotient) >> 64);
    const uint64_t x = a * b.value - q * p;
    return x >= p ? x - p : x;
}

#endif
