// Row kernel of the lane walk in AVX2 for primes past the FMA form's bound
// (x86-64 build, compiled for AVX2): 64-bit residues of 2^32 < p < 2^62,
// four lanes a register, 32 lanes, each product by the table operand's
// precomputed quotient (engine/shoup64.h).
//
// The vector product a*b mod p from 32-bit products (_mm256_mul_epu32
// multiplies the low halves of the 64-bit slots), with a = a1*2^32 + a0,
// w = w1*2^32 + w0 the quotient of b:
// - q = floor(a*w/2^64) exactly: s = a0*w1 + floor(a0*w0/2^32) +
//   (a1*w0 mod 2^32) is at most (2^32-1)^2 + 2*(2^32-1) = 2^64 - 1, so it
//   never wraps, and q = a1*w1 + floor(a1*w0/2^32) + floor(s/2^32);
// - a*b - q*p modulo 2^64 from the low halves alone (three products each),
//   which is the exact value because that lies in [0, 2p) (Shoup's bound);
// - one subtraction of p where the value is p or more: 2p < 2^63, so the
//   signed compare of AVX2 is exact.
// Ten 32-bit products per four lanes, no floating point, exact for every
// odd p < 2^62 and independent of the rounding mode.
//
// The table entries (value, quotient) of the four lanes of a register come
// from four 128-bit loads, regrouped by two unpacks.  Only A = e is
// tested: above 2^32 every exponent is below p.
#include <immintrin.h>

#include "engine/kernels/batch_powers_avx2.h"
#include "engine/kernels/kernels.h"

namespace {

const int64_t low_half = 0xFFFFFFFF;

// floor(a*w/2^64) lane by lane; a_high = a >> 32.
inline __m256i high_product(__m256i a, __m256i a_high, __m256i w) {
    const __m256i w_high = _mm256_srli_epi64(w, 32);
    const __m256i ll = _mm256_mul_epu32(a, w);
    const __m256i lh = _mm256_mul_epu32(a, w_high);
    const __m256i hl = _mm256_mul_epu32(a_high, w);
    const __m256i hh = _mm256_mul_epu32(a_high, w_high);
    const __m256i s = _mm256_add_epi64(_mm256_add_epi64(lh, _mm256_srli_epi64(ll, 32)),
                                       _mm256_and_si256(hl, _mm256_set1_epi64x(low_half)));
    return _mm256_add_epi64(_mm256_add_epi64(hh, _mm256_srli_epi64(hl, 32)),
                            _mm256_srli_epi64(s, 32));
}

// x*y mod 2^64 lane by lane; x_high = x >> 32, y_high = y >> 32.
inline __m256i low_product(__m256i x, __m256i x_high, __m256i y, __m256i y_high) {
    const __m256i cross =
        _mm256_add_epi64(_mm256_mul_epu32(x_high, y), _mm256_mul_epu32(x, y_high));
    return _mm256_add_epi64(_mm256_mul_epu32(x, y), _mm256_slli_epi64(cross, 32));
}

// a*b mod p lane by lane: b's values and quotients, p and p - 1 broadcast,
// p_high = p >> 32.
inline __m256i product_mod(__m256i a, __m256i b, __m256i w, __m256i p, __m256i p_high,
                           __m256i p_less_1) {
    const __m256i a_high = _mm256_srli_epi64(a, 32);
    const __m256i q = high_product(a, a_high, w);
    const __m256i ab = low_product(a, a_high, b, _mm256_srli_epi64(b, 32));
    const __m256i qp = low_product(q, _mm256_srli_epi64(q, 32), p, p_high);
    const __m256i x = _mm256_sub_epi64(ab, qp);
    return _mm256_sub_epi64(x, _mm256_and_si256(_mm256_cmpgt_epi64(x, p_less_1), p));
}

} // namespace

// Thirty-two lanes (eight registers): the rows of the AVX2 code path.
int32_t lane_kernel_shoup64_avx2_32(const shoup64_entry* powers, uint64_t* accumulators,
                                    const uint32_t* rows, int32_t v, uint64_t p) {
    KV_ASSERT(p > (uint64_t{1} << 32) && p < (uint64_t{1} << 62) && (p & 1) != 0);
    constexpr uint32_t registers = 8;
    constexpr uint32_t lanes = 4 * registers;
    const __m256i pv = _mm256_set1_epi64x(static_cast<int64_t>(p));
    const __m256i p_high = _mm256_set1_epi64x(static_cast<int64_t>(p >> 32));
    const __m256i p_less_1 = _mm256_set1_epi64x(static_cast<int64_t>(p - 1));
    __m256i a[registers];
    for (uint32_t r = 0; r < registers; r++)
        a[r] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(accumulators + 4 * r));
    int32_t i = v - 1;
    for (; i >= 0; i--) {
        const uint32_t* row = rows + 2u * lanes * static_cast<uint32_t>(i);
        const uint32_t* gap = row + lanes;
#pragma GCC unroll 8
        for (uint32_t r = 0; r < registers; r++) {
            const uint32_t* g = gap + 4 * r;
            const __m256i even =
                _mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(powers + g[0])),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(powers + g[2])));
            const __m256i odd =
                _mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(powers + g[1])),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(powers + g[3])));
            a[r] = product_mod(a[r], _mm256_unpacklo_epi64(even, odd),
                               _mm256_unpackhi_epi64(even, odd), pv, p_high, p_less_1);
        }
        __m256i hit = _mm256_setzero_si256();
#pragma GCC unroll 8
        for (uint32_t r = 0; r < registers; r++) {
            const __m256i e = _mm256_cvtepu32_epi64(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * r)));
            hit = _mm256_or_si256(hit, _mm256_cmpeq_epi64(a[r], e));
        }
        if (_mm256_movemask_epi8(hit) != 0) break;
    }
    for (uint32_t r = 0; r < registers; r++)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(accumulators + 4 * r), a[r]);
    return i;
}

// out[k] = x^exponents[k] mod p for k < count, from squares[i] = x^(2^i)
// (i < 32): right-to-left square-and-multiply with the squares given, the
// products of all vectors of four interleaved, each lane keeping the
// product only where its exponent has the bit.
void shoup64_powers_avx2(uint64_t* out, const uint32_t* exponents, uint32_t count,
                         const shoup64_entry* squares, uint64_t p) {
    KV_ASSERT(count <= double_fma_batch && p < (uint64_t{1} << 62));
    constexpr uint32_t most = double_fma_batch / 4;
    const __m256i pv = _mm256_set1_epi64x(static_cast<int64_t>(p));
    const __m256i p_high = _mm256_set1_epi64x(static_cast<int64_t>(p >> 32));
    const __m256i p_less_1 = _mm256_set1_epi64x(static_cast<int64_t>(p - 1));
    const uint32_t vectors = (count + 3) / 4;
    __m256i bits[most];
    __m256i result[most];
    const uint32_t all = load_batch_exponents(bits, exponents, count);
    for (uint32_t g = 0; g < vectors; g++)
        result[g] = _mm256_set1_epi64x(1);
    for (int bit = 0; bit < 32 && (all >> bit) != 0; bit++) {
        const __m256i b = _mm256_set1_epi64x(static_cast<int64_t>(squares[bit].value));
        const __m256i w = _mm256_set1_epi64x(static_cast<int64_t>(squares[bit].quotient));
        for (uint32_t g = 0; g < vectors; g++) {
            const __m256d take = batch_bit_mask(bits[g], bit);
            const __m256i product = product_mod(result[g], b, w, pv, p_high, p_less_1);
            result[g] = _mm256_castpd_si256(_mm256_blendv_pd(_mm256_castsi256_pd(result[g]),
                                                             _mm256_castsi256_pd(product), take));
        }
    }
    for (uint32_t g = 0; g < vectors; g++) {
        uint64_t values[4];
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(values), result[g]);
        for (uint32_t i = 0; i < 4 && 4 * g + i < count; i++)
            out[4 * g + i] = values[i];
    }
}
