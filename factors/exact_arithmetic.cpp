// Exact modular arithmetic of factor verification, in integers only and
// independent of the sieve engine's floating-point reduction and of its
// modulus context: a fault in a kernel or in that reduction can then only
// end in a refused factor, never in a confirmed false one.
//
// Products of residues below 2^32 fit in 64 bits and are reduced by the
// integer remainder.  Above, the x86-64 build takes the 128-bit product;
// the 32-bit build has no 128-bit integers and doubles and adds over the
// bits of one factor, every partial sum kept below p, so p < 2^63 never
// lets a sum of two residues overflow.  Powers are taken by left-to-right
// binary exponentiation.
#include "factors/factors.h"

// a*b mod p by double-and-add; a, b < p < 2^63.
uint64_t exact_mulmod_portable(uint64_t a, uint64_t b, uint64_t p) {
    uint64_t result = 0;
    for (int bit = 63; bit >= 0; bit--) {
        result += result;
        if (result >= p) result -= p;
        if ((b >> bit) & 1u) {
            result += a;
            if (result >= p) result -= p;
        }
    }
    return result;
}

// a*b mod p; a, b < p < 2^63.
uint64_t exact_mulmod(uint64_t a, uint64_t b, uint64_t p) {
    if (p <= 0xFFFFFFFFu) return a * b % p;
#if defined(__SIZEOF_INT128__)
    return static_cast<uint64_t>(static_cast<unsigned __int128>(a) * b % p);
#else
    return exact_mulmod_portable(a, b, p);
#endif
}

// a^e mod p; 2 <= p < 2^63, any a.
uint64_t exact_powmod(uint64_t a, uint32_t e, uint64_t p) {
    const uint64_t x = a % p;
    uint64_t result = 1;
    for (int bit = 31; bit >= 0; bit--) {
        result = exact_mulmod(result, result, p);
        if ((e >> bit) & 1u) result = exact_mulmod(result, x, p);
    }
    return result;
}
