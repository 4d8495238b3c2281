// Montgomery arithmetic on 64-bit residues (see engine/montgomery64.h): the
// constants of a modulus, the power, the inverse and the powers-table fill.
//
// p^-1 mod 2^64 comes from Newton's iteration x <- x*(2 - p*x), which
// doubles the number of correct low bits each time (p*p = 1 mod 8 gives the
// first three); R^2 mod p from one 128-bit remainder.  Both run once per
// prime, so the remainder's division does not matter.
#include "engine/montgomery64.h"

// Fills the record for p; p odd, 3 <= p < 2^62.
void montgomery64_init(montgomery64_record* m, uint64_t p) {
    KV_ASSERT(p >= 3 && (p & 1) == 1 && p < (uint64_t{1} << 62));
    uint64_t x = p; // correct to 3 bits
    for (int i = 0; i < 5; i++)
        x *= 2 - p * x; // 6, 12, 24, 48, 96 bits
    m->p = p;
    m->p_inv = x;
    m->r_mod_p = (0 - p) % p; // 2^64 - p = R mod p
    m->r2_mod_p =
        static_cast<uint64_t>(static_cast<unsigned __int128>(m->r_mod_p) * m->r_mod_p % p);
}

// Right to left: the square stays in Montgomery form and the running
// result in normal form, so each product keeps its form and no conversion
// back is needed.
uint64_t montgomery64_power(uint64_t a, uint64_t e, const montgomery64_record* m) {
    uint64_t square = montgomery64_to_form(a, m);
    uint64_t result = 1;
    while (e != 0) {
        if (e & 1u) result = montgomery64_product(result, square, m);
        square = montgomery64_product(square, square, m);
        e >>= 1;
    }
    return result;
}

// a^(p-2) mod p.
uint64_t montgomery64_inverse(uint64_t a, const montgomery64_record* m) {
    return montgomery64_power(a, m->p - 2, m);
}

// As fill_powers_table, every entry a product of two Montgomery forms (whose
// result is again one): powers[1..3] from x, then four products per pass by
// x^4 up to lmin, then one product per ladder value.
void montgomery64_fill_powers(uint64_t* powers, uint32_t lmin, const uint32_t* ladder,
                              uint32_t llen, const montgomery64_record* m) {
    const uint64_t x = powers[0];
    powers[1] = montgomery64_product(x, x, m);
    powers[2] = montgomery64_product(powers[1], x, m);
    powers[3] = montgomery64_product(powers[2], x, m);
    const uint64_t x4 = powers[3];
    for (uint64_t i = 4; i <= lmin; i += 4) {
        powers[i] = montgomery64_product(powers[i - 4], x4, m);
        powers[i + 1] = montgomery64_product(powers[i - 3], x4, m);
        powers[i + 2] = montgomery64_product(powers[i - 2], x4, m);
        powers[i + 3] = montgomery64_product(powers[i - 1], x4, m);
    }
    const uint64_t top = powers[lmin];
    for (uint32_t k = 0; k < llen; k++)
        powers[lmin + 1u + ladder[k]] = montgomery64_product(top, powers[ladder[k]], m);
}
