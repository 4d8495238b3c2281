// Modular power of both builds: right-to-left square-and-multiply with the
// build's inline reciprocal product.
//
// The base is reduced modulo p first.  Callers pass the sieve's base (up to
// 2^32 - 1) unreduced, and with a tiny prime the first squaring of such a
// base has a*a/p far beyond the bound under which one conditional
// subtraction is enough (2^50 in the double form): the square comes out
// congruent but many multiples of p too large, and only the later products
// happen to bring it back.  Reduced first, every operand of every product
// is a residue, so each call returns a residue in [0, p) by construction.
#include "engine/modular.h"

// a^e mod p in [0, p).  Scope open; p < 2^31 for the sieve (the
// verification of known factors uses the build's verification bound); a
// any value below 2^32 or a residue.  e = 0 gives 1.
int64_t powmod_reciprocal(int64_t a, uint64_t e, const modulus_record* mod) {
    const modulus_record m = *mod;
    int64_t x = a;
    if (static_cast<uint64_t>(x) >= m.p) x = static_cast<int64_t>(static_cast<uint64_t>(x) % m.p);
    int64_t result = 1;
    while (e != 0) {
        if (e & 1u) result = mulmod_reciprocal(result, x, &m);
        x = mulmod_reciprocal(x, x, &m);
        e >>= 1;
    }
    return result;
}
