// Montgomery modulus records and the scalar power, powers-table fill and
// square ladder of the Montgomery lane walk (see engine/montgomery.h).
// These are the reference forms of the AVX2 path's vector fill and lane
// starts, and serve its tail walk.
#include "engine/montgomery.h"

// p^-1 mod 2^32 by Newton's iteration: p*p = 1 mod 8 gives three correct
// bits, and each step x*(2 - p*x) doubles them (3, 6, 12, 24, 48).
void montgomery_setup(modulus_record* m) {
    KV_ASSERT(m->p >= 3 && m->p <= 0xFFFFFFFFu && (m->p & 1u) != 0);
    const uint32_t p = static_cast<uint32_t>(m->p);
    uint32_t inverse = p;
    for (int i = 0; i < 4; i++)
        inverse *= 2u - p * inverse;
    m->montgomery_inverse = inverse;
    // 2^64 mod p: 2^64 - p is congruent to it and fits in 64 bits.
    m->montgomery_r_squared = static_cast<uint32_t>((0 - uint64_t{p}) % p);
}

modulus_record montgomery_modulus(uint32_t p) {
    modulus_record m;
    m.p = p;
    m.r = 0;
    montgomery_setup(&m);
    return m;
}

uint32_t montgomery_power(uint32_t a, uint64_t e, const modulus_record& m) {
    uint32_t square = montgomery_form(a, m);
    uint32_t result = static_cast<uint32_t>(1 % m.p);
    while (e != 0) {
        if (e & 1u) result = montgomery_product(result, square, m);
        square = montgomery_product(square, square, m);
        e >>= 1;
    }
    return result;
}

void fill_montgomery_powers(uint32_t* table, uint32_t x, uint32_t lmin, const uint32_t* ladder,
                            uint32_t llen, const modulus_record& m) {
    const uint32_t xm = montgomery_form(x, m);
    table[0] = xm;
    for (uint64_t g = 1; g <= lmin; g++)
        table[g] = montgomery_product(table[g - 1], xm, m);
    for (uint32_t k = 0; k < llen; k++)
        table[lmin + 1u + ladder[k]] = montgomery_product(table[lmin], table[ladder[k]], m);
}

void montgomery_squares(uint32_t* squares, uint32_t a, uint32_t bits, const modulus_record& m) {
    uint32_t square = montgomery_form(a, m);
    for (uint32_t i = 0; i < bits; i++) {
        squares[i] = square;
        square = montgomery_product(square, square, m);
    }
}
