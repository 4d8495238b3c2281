// Row kernels of the lane walk in AVX2 with fused multiply-add (x86-64
// build, this file alone compiled for AVX2 and FMA): residues of p < 2^49
// as doubles, four lanes a register, 8, 16 or 32 lanes.
//
// Product a*b mod p of residues a, b: h = a*b rounded, l = a*b - h exactly
// (one FMA), q = h/p rounded to the nearest integer (one product by the
// reciprocal, one explicit rounding), then x = (h - q*p) + l, exact because
// both steps give integers below 2^53.  The three rounded operations leave
// q within 1/2 + 3*2^-52*(a*b/p) of a*b/p in any rounding mode, below 1
// for p < 2^49, so x lies in (-p, p) and one addition of p where x is
// negative gives the residue.  Exactness never depends on the rounding
// mode, so the kernels run under a modulus context's rounding toward zero.
//
// The table operand of each lane comes from four scalar loads (a gather is
// slower on the processors this is written for).  Accumulators go in and
// out as 64-bit integers, converted by the 2^52 exponent trick (exact for
// integers below 2^52).
#include <immintrin.h>

#include "engine/kernels/kernels.h"

namespace {

const double two_52 = 4503599627370496.0;
const int64_t two_52_bits = 0x4330000000000000;

// Integers below 2^52 in the 64-bit lanes, as doubles.
inline __m256d integers_to_double(__m256i v) {
    const __m256i bits = _mm256_set1_epi64x(two_52_bits);
    return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(v, bits)), _mm256_set1_pd(two_52));
}

// Integer-valued doubles in [0, 2^52) as 64-bit integers.
inline __m256i double_to_integers(__m256d x) {
    const __m256i bits = _mm256_set1_epi64x(two_52_bits);
    return _mm256_xor_si256(_mm256_castpd_si256(_mm256_add_pd(x, _mm256_set1_pd(two_52))), bits);
}

// a*b mod p lane by lane; a, b residues, p < 2^49.
inline __m256d product_mod(__m256d a, __m256d b, __m256d p, __m256d p_inv) {
    const __m256d h = _mm256_mul_pd(a, b);
    const __m256d l = _mm256_fmsub_pd(a, b, h);
    const __m256d q =
        _mm256_round_pd(_mm256_mul_pd(h, p_inv), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256d x = _mm256_add_pd(_mm256_fnmadd_pd(q, p, h), l);
    const __m256d negative = _mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_LT_OQ);
    return _mm256_add_pd(x, _mm256_and_pd(negative, p));
}

// The walk with R registers (4R lanes); v below the row count.  With
// narrow, p < 2^32 and an exponent e >= p may match as A + p = e; above
// 2^32 every exponent is below p and only A = e is tested.
template <uint32_t R, bool narrow>
inline int32_t fma_rows(const double* powers, uint64_t* accumulators, const uint32_t* rows,
                        int32_t v, const double_fma_record* f) {
    constexpr uint32_t lanes = 4 * R;
    const __m256d p = _mm256_set1_pd(f->p);
    const __m256d p_inv = _mm256_set1_pd(f->p_inv);
    __m256d a[R];
    for (uint32_t r = 0; r < R; r++)
        a[r] = integers_to_double(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(accumulators + 4 * r)));
    int32_t i = v - 1;
    for (; i >= 0; i--) {
        const uint32_t* row = rows + 2u * lanes * static_cast<uint32_t>(i);
        const uint32_t* gap = row + lanes;
        for (uint32_t r = 0; r < R; r++) {
            const uint32_t* g = gap + 4 * r;
            const __m256d t = _mm256_set_pd(powers[g[3]], powers[g[2]], powers[g[1]], powers[g[0]]);
            a[r] = product_mod(a[r], t, p, p_inv);
        }
        // A = e, or A + p = e: exact in doubles.
        __m256d hit = _mm256_setzero_pd();
        for (uint32_t r = 0; r < R; r++) {
            const __m256d e = integers_to_double(_mm256_cvtepu32_epi64(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * r))));
            hit = _mm256_or_pd(hit, _mm256_cmp_pd(a[r], e, _CMP_EQ_OQ));
            if constexpr (narrow)
                hit = _mm256_or_pd(hit, _mm256_cmp_pd(_mm256_add_pd(a[r], p), e, _CMP_EQ_OQ));
        }
        if (_mm256_movemask_pd(hit) != 0) break;
    }
    for (uint32_t r = 0; r < R; r++)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(accumulators + 4 * r),
                            double_to_integers(a[r]));
    return i;
}

// The walk for the size of p.
template <uint32_t R>
int32_t walk(const double* powers, uint64_t* accumulators, const uint32_t* rows, int32_t v,
             const double_fma_record* f) {
    if (f->p < 4294967296.0) return fma_rows<R, true>(powers, accumulators, rows, v, f);
    return fma_rows<R, false>(powers, accumulators, rows, v, f);
}

} // namespace

// Eight lanes (two registers).
int32_t lane_kernel_double_fma_avx2_8(const double* powers, uint64_t* accumulators,
                                      const uint32_t* rows, int32_t v, const double_fma_record* f) {
    return walk<2>(powers, accumulators, rows, v, f);
}

// Sixteen lanes (four registers): four independent chains hide the latency
// of the product.
int32_t lane_kernel_double_fma_avx2_16(const double* powers, uint64_t* accumulators,
                                       const uint32_t* rows, int32_t v,
                                       const double_fma_record* f) {
    return walk<4>(powers, accumulators, rows, v, f);
}

// Thirty-two lanes (eight registers): the rows of the AVX2 code path.
int32_t lane_kernel_double_fma_avx2_32(const double* powers, uint64_t* accumulators,
                                       const uint32_t* rows, int32_t v,
                                       const double_fma_record* f) {
    return walk<8>(powers, accumulators, rows, v, f);
}

// out[k] = base^exponents[k] mod p for k < count, four powers at a time by
// right-to-left square-and-multiply over all 32 exponent bits, each lane
// keeping the product only where its exponent has the bit.  base < p.
void double_fma_powers_avx2(uint64_t* out, const uint32_t* exponents, uint32_t count, uint64_t base,
                            const double_fma_record* f) {
    const __m256d p = _mm256_set1_pd(f->p);
    const __m256d p_inv = _mm256_set1_pd(f->p_inv);
    const __m256d one = _mm256_set1_pd(1.0);
    for (uint32_t k = 0; k < count; k += 4) {
        uint32_t e[4] = {0, 0, 0, 0};
        for (uint32_t i = 0; i < 4 && k + i < count; i++)
            e[i] = exponents[k + i];
        __m256i bits = _mm256_setr_epi64x(e[0], e[1], e[2], e[3]);
        __m256d square = _mm256_set1_pd(static_cast<double>(base));
        __m256d result = one;
        for (int bit = 0; bit < 32; bit++) {
            const __m256d take = _mm256_castsi256_pd(_mm256_sub_epi64(
                _mm256_setzero_si256(), _mm256_and_si256(bits, _mm256_set1_epi64x(1))));
            result = _mm256_blendv_pd(result, product_mod(result, square, p, p_inv), take);
            square = product_mod(square, square, p, p_inv);
            bits = _mm256_srli_epi64(bits, 1);
        }
        uint64_t values[4];
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(values), double_to_integers(result));
        for (uint32_t i = 0; i < 4 && k + i < count; i++)
            out[k + i] = values[i];
    }
}
