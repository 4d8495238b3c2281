// Scalar fill of the powers table for one prime.
//
// Entry g of the table is x^(g+1) mod p, the factor that steps over a gap
// of index g (x = b^gmul, already in entry 0).  Entries 0..3 come from
// x directly; then each pass of four forms the next four entries as the
// previous four times x^4, four independent products that the processor
// can overlap.  Dense filling stops at lmin; the few larger gap indices that
// occur come from the ladder list, each as entry lmin times a lower entry.
// This is the reference form; a code path may bring its own fill with the
// same results.
#include "engine/engine_internal.h"

// Fills powers[1 .. 4*floor(lmin/4)+3] and powers[lmin+1+v] for each ladder
// value v, from powers[0] = x.  Room for lmin + 4 entries at least (and for
// every ladder entry); each ladder value at most lmin; scope open.
void fill_powers_table(int64_t* powers, uint32_t lmin, const uint32_t* ladder, uint32_t llen,
                       const modulus_record* mod) {
    const modulus_record m = *mod;
    const int64_t x = powers[0];
    powers[1] = mulmod_reciprocal(x, x, &m);
    powers[2] = mulmod_reciprocal(powers[1], x, &m);
    powers[3] = mulmod_reciprocal(powers[2], x, &m);
    const int64_t x4 = powers[3];
    for (uint64_t i = 4; i <= lmin; i += 4) {
        powers[i] = mulmod_reciprocal(powers[i - 4], x4, &m);
        powers[i + 1] = mulmod_reciprocal(powers[i - 3], x4, &m);
        powers[i + 2] = mulmod_reciprocal(powers[i - 2], x4, &m);
        powers[i + 3] = mulmod_reciprocal(powers[i - 1], x4, &m);
    }
    const int64_t top = powers[lmin];
    for (uint32_t k = 0; k < llen; k++)
        powers[lmin + 1u + ladder[k]] = mulmod_reciprocal(top, powers[ladder[k]], &m);
}
