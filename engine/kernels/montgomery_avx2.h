// Montgomery products of eight 32-bit lanes in one 256-bit register, for
// the files of the AVX2 code path (the only ones built with -mavx2).
//
// _mm256_mul_epu32 multiplies the low halves of the four 64-bit slots, so
// the eight lanes go through it as two sets: the even lanes in place and
// the odd lanes shifted down by 32 bits.  Each set is reduced as in
// montgomery_reduce (engine/montgomery.h): q = x*p^-1 mod 2^32, and the
// high half of x - q*p is the result less p when a borrow occurred.  The
// narrow form, for p < 2^31, corrects by min(t, t + p): t + p cannot wrap,
// and a borrowed t lies above 2^32 - p, beyond every t + p.  The wide
// form, for any p < 2^32, compares the high halves to find the borrow.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "engine/montgomery.h"

// p and p^-1 broadcast to every 32-bit element.
struct avx2_modulus {
    __m256i p;
    __m256i p_inverse;
};

inline avx2_modulus avx2_broadcast(const modulus_record& m) {
    return {_mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(m.p))),
            _mm256_set1_epi32(static_cast<int>(m.montgomery_inverse))};
}

// Eight reductions from the even-lane products x_even and the odd-lane
// products x_odd (64 bits each, below p*2^32); the results in [0, p), lane
// order restored.  wide = false needs p < 2^31.
template <bool wide>
inline __m256i avx2_reduce(__m256i x_even, __m256i x_odd, const avx2_modulus& m) {
    const __m256i y_even = _mm256_mul_epu32(_mm256_mul_epu32(x_even, m.p_inverse), m.p);
    const __m256i y_odd = _mm256_mul_epu32(_mm256_mul_epu32(x_odd, m.p_inverse), m.p);
    if constexpr (!wide) {
        // The low halves cancel: each 64-bit difference is t*2^32.
        const __m256i d_even = _mm256_sub_epi64(x_even, y_even);
        const __m256i d_odd = _mm256_sub_epi64(x_odd, y_odd);
        const __m256i t = _mm256_blend_epi32(_mm256_srli_epi64(d_even, 32), d_odd, 0xAA);
        return _mm256_min_epu32(t, _mm256_add_epi32(t, m.p));
    } else {
        const __m256i x_high = _mm256_blend_epi32(_mm256_srli_epi64(x_even, 32), x_odd, 0xAA);
        const __m256i y_high = _mm256_blend_epi32(_mm256_srli_epi64(y_even, 32), y_odd, 0xAA);
        const __m256i t = _mm256_sub_epi32(x_high, y_high);
        const __m256i no_borrow = _mm256_cmpeq_epi32(_mm256_max_epu32(x_high, y_high), x_high);
        return _mm256_add_epi32(t, _mm256_andnot_si256(no_borrow, m.p));
    }
}

// a*b*R^-1 mod p lane by lane; every lane of a and b below p.
template <bool wide> inline __m256i avx2_product(__m256i a, __m256i b, const avx2_modulus& m) {
    const __m256i x_even = _mm256_mul_epu32(a, b);
    const __m256i x_odd = _mm256_mul_epu32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32));
    return avx2_reduce<wide>(x_even, x_odd, m);
}
