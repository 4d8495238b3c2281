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

// The walk with R registers (4R lanes); v below the row count.
template <uint32_t R>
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
        // A = e, or A + p = e (e >= p, only below 2^32): exact in doubles.
        __m256d hit = _mm256_setzero_pd();
        for (uint32_t r = 0; r < R; r++) {
            const __m256d e = integers_to_double(_mm256_cvtepu32_epi64(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * r))));
            hit = _mm256_or_pd(hit, _mm256_cmp_pd(a[r], e, _CMP_EQ_OQ));
            hit = _mm256_or_pd(hit, _mm256_cmp_pd(_mm256_add_pd(a[r], p), e, _CMP_EQ_OQ));
        }
        if (_mm256_movemask_pd(hit) != 0) break;
    }
    for (uint32_t r = 0; r < R; r++)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(accumulators + 4 * r),
                            double_to_integers(a[r]));
    return i;
}

} // namespace

// Eight lanes (two registers).
int32_t lane_kernel_double_fma_avx2_8(const double* powers, uint64_t* accumulators,
                                      const uint32_t* rows, int32_t v, const double_fma_record* f) {
    return fma_rows<2>(powers, accumulators, rows, v, f);
}

// Sixteen lanes (four registers): four independent chains hide the latency
// of the product.
int32_t lane_kernel_double_fma_avx2_16(const double* powers, uint64_t* accumulators,
                                       const uint32_t* rows, int32_t v,
                                       const double_fma_record* f) {
    return fma_rows<4>(powers, accumulators, rows, v, f);
}

// Thirty-two lanes (eight registers): the rows of the AVX2 code path.
int32_t lane_kernel_double_fma_avx2_32(const double* powers, uint64_t* accumulators,
                                       const uint32_t* rows, int32_t v,
                                       const double_fma_record* f) {
    return fma_rows<8>(powers, accumulators, rows, v, f);
}
