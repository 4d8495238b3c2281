// Per-prime work of the AVX2 code path, eight lanes at a time: the powers
// table in Montgomery form and the lane starts b^-n.
//
// Table fill: the first eight entries come from one scalar chain; then the
// next 24 from three vector products by x^8, and from there every pass
// multiplies four vectors (32 entries) by x^32, four independent chains
// whose latencies overlap.  The dense part ends on the vector that holds
// lmin; the ladder entries follow, one scalar product each.
//
// Lane starts: all powers share their base, so its square ladder a^(2^i)
// is computed once (scalar) and every lane multiplies in the squares its
// exponent's bits select, the product kept or dropped by a blend on the
// bit.  Four vectors of eight lanes go through each bit together.
#include <cstring>

#include "engine/kernels/kernels.h"
#include "engine/kernels/montgomery_avx2.h"

namespace {

inline __m256i load8(const uint32_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}
inline void store8(uint32_t* at, __m256i value) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), value);
}

template <bool wide>
void fill_table(uint32_t* table, uint32_t x, uint32_t lmin, const uint32_t* ladder, uint32_t llen,
                const modulus_record& modulus) {
    const avx2_modulus m = avx2_broadcast(modulus);
    const uint32_t xm = montgomery_form(x, modulus);
    table[0] = xm;
    for (uint32_t g = 1; g < 8; g++)
        table[g] = montgomery_product(table[g - 1], xm, modulus);
    const __m256i x8 = _mm256_set1_epi32(static_cast<int>(table[7]));
    __m256i v0 = load8(table);
    __m256i v1 = avx2_product<wide>(v0, x8, m);
    __m256i v2 = avx2_product<wide>(v1, x8, m);
    __m256i v3 = avx2_product<wide>(v2, x8, m);
    store8(table + 8, v1);
    store8(table + 16, v2);
    store8(table + 24, v3);
    const __m256i x32 = _mm256_set1_epi32(static_cast<int>(table[31]));
    // A 64-bit index cannot wrap even for lmin near 2^32.
    for (uint64_t g = 32; g <= lmin; g += 32) {
        v0 = avx2_product<wide>(v0, x32, m);
        v1 = avx2_product<wide>(v1, x32, m);
        v2 = avx2_product<wide>(v2, x32, m);
        v3 = avx2_product<wide>(v3, x32, m);
        store8(table + g, v0);
        store8(table + g + 8, v1);
        store8(table + g + 16, v2);
        store8(table + g + 24, v3);
    }
    const uint32_t top = table[lmin];
    for (uint32_t k = 0; k < llen; k++)
        table[lmin + 1u + ladder[k]] = montgomery_product(top, table[ladder[k]], modulus);
}

// Four vectors of lane starts from exponents e[0..31].
template <bool wide>
void powers_of_four(uint32_t* out, const uint32_t* e, const uint32_t* squares, uint32_t bits,
                    const avx2_modulus& m) {
    __m256i result[4], exponent[4];
    for (int g = 0; g < 4; g++) {
        result[g] = _mm256_set1_epi32(1);
        exponent[g] = load8(e + 8 * g);
    }
    for (uint32_t i = 0; i < bits; i++) {
        const __m256i square = _mm256_set1_epi32(static_cast<int>(squares[i]));
        for (int g = 0; g < 4; g++) {
            const __m256i product = avx2_product<wide>(result[g], square, m);
            // The blend takes the top bit of each lane: bit i of the exponent.
            const __m256i bit = _mm256_slli_epi32(exponent[g], static_cast<int>(31 - i));
            result[g] = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(result[g]),
                                                             _mm256_castsi256_ps(product),
                                                             _mm256_castsi256_ps(bit)));
        }
    }
    for (int g = 0; g < 4; g++)
        store8(out + 8 * g, result[g]);
}

template <bool wide>
void lane_starts(uint32_t* out, const uint32_t* exponents, uint32_t count, uint32_t base,
                 const modulus_record& modulus) {
    const avx2_modulus m = avx2_broadcast(modulus);
    uint32_t all_bits = 0;
    for (uint32_t k = 0; k < count; k++)
        all_bits |= exponents[k];
    uint32_t bits = 0;
    while (bits < 32 && (all_bits >> bits) != 0)
        bits++;
    uint32_t squares[32];
    montgomery_squares(squares, base, bits, modulus);
    for (uint32_t k = 0; k < count; k += 32) {
        uint32_t e[32] = {0};
        uint32_t result[32];
        const uint32_t n = count - k < 32 ? count - k : 32;
        std::memcpy(e, exponents + k, n * sizeof(uint32_t));
        powers_of_four<wide>(result, e, squares, bits, m);
        std::memcpy(out + k, result, n * sizeof(uint32_t));
    }
}

} // namespace

void fill_montgomery_powers_avx2(uint32_t* table, uint32_t x, uint32_t lmin, const uint32_t* ladder,
                                 uint32_t llen, const modulus_record* modulus) {
    if (modulus->p < 0x80000000u)
        fill_table<false>(table, x, lmin, ladder, llen, *modulus);
    else
        fill_table<true>(table, x, lmin, ladder, llen, *modulus);
}

void montgomery_lane_starts_avx2(uint32_t* out, const uint32_t* exponents, uint32_t count,
                                 uint32_t base, const modulus_record* modulus) {
    if (modulus->p < 0x80000000u)
        lane_starts<false>(out, exponents, count, base, *modulus);
    else
        lane_starts<true>(out, exponents, count, base, *modulus);
}
