// Row kernels of the lane walk in AVX2 with fused multiply-add (x86-64
// build, this file alone compiled for AVX2 and FMA): residues of p < 2^50
// as doubles, four lanes a register, 8, 16 or 32 lanes.
//
// Product a*b mod p of residues a, b, with every operation rounding toward
// zero (the kernels set that mode themselves for their run) and
// p_inv <= 1/p (double_fma_init): h = a*b rounded, l = a*b - h exactly
// (one FMA), q = floor(h*p_inv), then x = (h - q*p) + l.  All values are
// positive, so each rounding is downward and h*p_inv lies in
// ((a*b/p)(1 - 2^-52)^3, a*b/p]: q is at most a*b/p and above
// a*b/p - 1 - 3*2^-52*(a*b/p) > a*b/p - 7/4, because a*b/p < p < 2^50.  So
// the exact remainder a*b - q*p lies in [0, 7p/4).  h - q*p is an integer
// of magnitude below 7p/4 + ulp(h) < 2^53 (a*b < 2^100, ulp(h) <= 2^48), so
// the FMA gives it exactly, and adding l gives the exact remainder; one
// subtraction of p where it is p or more gives the residue.
//
// The table operand of each lane comes from four scalar loads (a gather is
// slower on the processors this is written for).  Accumulators go in and
// out as 64-bit integers, converted by the 2^52 exponent trick (exact for
// integers below 2^52).
#include <immintrin.h>

#include "engine/kernels/batch_powers_avx2.h"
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

// a*b mod p lane by lane; a, b residues, p < 2^50, p_inv <= 1/p, rounding
// toward zero in force.
inline __m256d product_mod(__m256d a, __m256d b, __m256d p, __m256d p_inv) {
    const __m256d h = _mm256_mul_pd(a, b);
    const __m256d l = _mm256_fmsub_pd(a, b, h);
    const __m256d q =
        _mm256_round_pd(_mm256_mul_pd(h, p_inv), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m256d x = _mm256_add_pd(_mm256_fnmadd_pd(q, p, h), l);
    const __m256d over = _mm256_cmp_pd(x, p, _CMP_GE_OQ);
    return _mm256_sub_pd(x, _mm256_and_pd(over, p));
}

// Sets rounding toward zero for the products (the bound above relies on
// one-sided errors) and returns the caller's MXCSR, which the caller puts
// back with _mm_setcsr at its end.
inline unsigned enter_rounding_toward_zero() {
    const unsigned saved = _mm_getcsr();
    _mm_setcsr((saved & ~0x6000u) | 0x6000u);
    return saved;
}

// The walk with R registers (4R lanes); v below the row count.  With
// narrow, p < 2^32 and an exponent e >= p may match as A + p = e; above
// 2^32 every exponent is below p and only A = e is tested.  With short,
// every exponent is below 2^31 and one signed conversion gives it exactly.
template <uint32_t R, bool narrow, bool short_exponents>
inline int32_t fma_rows(const double* powers, uint64_t* accumulators, const uint32_t* rows,
                        int32_t v, const double_fma_record* f) {
    constexpr uint32_t lanes = 4 * R;
    const unsigned saved_csr = enter_rounding_toward_zero();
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
            const __m128i e32 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * r));
            const __m256d e = short_exponents ? _mm256_cvtepi32_pd(e32)
                                              : integers_to_double(_mm256_cvtepu32_epi64(e32));
            hit = _mm256_or_pd(hit, _mm256_cmp_pd(a[r], e, _CMP_EQ_OQ));
            if constexpr (narrow)
                hit = _mm256_or_pd(hit, _mm256_cmp_pd(_mm256_add_pd(a[r], p), e, _CMP_EQ_OQ));
        }
        if (_mm256_movemask_pd(hit) != 0) break;
    }
    for (uint32_t r = 0; r < R; r++)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(accumulators + 4 * r),
                            double_to_integers(a[r]));
    _mm_setcsr(saved_csr);
    return i;
}

// The walk for the size of p.
template <uint32_t R>
int32_t walk(const double* powers, uint64_t* accumulators, const uint32_t* rows, int32_t v,
             const double_fma_record* f) {
    if (f->p < 4294967296.0) return fma_rows<R, true, false>(powers, accumulators, rows, v, f);
    if (f->short_exponents) return fma_rows<R, false, true>(powers, accumulators, rows, v, f);
    return fma_rows<R, false, false>(powers, accumulators, rows, v, f);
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

// out[k] = base^exponents[k] mod p for k < count: right-to-left
// square-and-multiply over the exponents' significant bits, the squares
// shared by every lane and the products of all vectors of four interleaved,
// so the batch runs at the products' throughput rather than their latency.
// Each lane keeps the product only where its exponent has the bit.
void double_fma_powers_avx2(uint64_t* out, const uint32_t* exponents, uint32_t count, uint64_t base,
                            const double_fma_record* f) {
    KV_ASSERT(count <= double_fma_batch && static_cast<double>(base) < f->p);
    const unsigned saved_csr = enter_rounding_toward_zero();
    const __m256d p = _mm256_set1_pd(f->p);
    const __m256d p_inv = _mm256_set1_pd(f->p_inv);
    constexpr uint32_t most = double_fma_batch / 4;
    const uint32_t vectors = (count + 3) / 4;
    __m256i bits[most];
    __m256d result[most];
    const uint32_t all = load_batch_exponents(bits, exponents, count);
    for (uint32_t g = 0; g < vectors; g++)
        result[g] = _mm256_set1_pd(1.0);
    __m256d square = _mm256_set1_pd(static_cast<double>(base));
    for (int bit = 0; bit < 32 && (all >> bit) != 0; bit++) {
        for (uint32_t g = 0; g < vectors; g++) {
            const __m256d take = batch_bit_mask(bits[g], bit);
            result[g] = _mm256_blendv_pd(result[g], product_mod(result[g], square, p, p_inv), take);
        }
        square = product_mod(square, square, p, p_inv);
    }
    _mm_setcsr(saved_csr);
    for (uint32_t g = 0; g < vectors; g++) {
        uint64_t values[4];
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(values), double_to_integers(result[g]));
        for (uint32_t i = 0; i < 4 && 4 * g + i < count; i++)
            out[4 * g + i] = values[i];
    }
}

// The powers table in doubles from powers[0] = x: entry g = x^(g+1) up to
// lmin (the last pass of four may run to lmin + 3), then each ladder value
// v gives entry lmin + 1 + v = x^(lmin+1) * x^(v+1).  Four chains of four
// consecutive entries, each advanced by x^16, so the fill runs at the
// products' throughput; the ladder's products are independent and go four
// at a time.
void double_fma_fill_powers_avx2(double* powers, uint32_t lmin, const uint32_t* ladder,
                                 uint32_t llen, const double_fma_record* f) {
    KV_ASSERT(powers[0] < f->p);
    const unsigned saved_csr = enter_rounding_toward_zero();
    const __m256d p = _mm256_set1_pd(f->p);
    const __m256d p_inv = _mm256_set1_pd(f->p_inv);
    const __m256d x = _mm256_set1_pd(powers[0]);
    const __m256d x2 = product_mod(x, x, p, p_inv);
    const __m256d x3 = product_mod(x2, x, p, p_inv);
    const __m256d x4 = product_mod(x3, x, p, p_inv);
    const __m256d x8 = product_mod(x4, x4, p, p_inv);
    const __m256d x16 = product_mod(x8, x8, p, p_inv);
    __m256d chain[4];
    chain[0] = _mm256_blend_pd(_mm256_blend_pd(x, x2, 0x2), _mm256_blend_pd(x3, x4, 0x8), 0xC);
    for (uint32_t c = 1; c < 4; c++)
        chain[c] = product_mod(chain[c - 1], x4, p, p_inv);
    _mm256_storeu_pd(powers, chain[0]);
    for (uint32_t c = 1; c < 4 && 4 * c <= lmin; c++)
        _mm256_storeu_pd(powers + 4 * c, chain[c]);
    // A 64-bit index cannot wrap even for lmin near 2^32.
    for (uint64_t i = 16; i <= lmin; i += 4) {
        __m256d& v = chain[(i >> 2) & 3];
        v = product_mod(v, x16, p, p_inv);
        _mm256_storeu_pd(powers + i, v);
    }
    const __m256d top = _mm256_set1_pd(powers[lmin]);
    for (uint32_t k = 0; k < llen; k += 4) {
        uint32_t v[4] = {ladder[k], ladder[k], ladder[k], ladder[k]};
        for (uint32_t i = 1; i < 4 && k + i < llen; i++)
            v[i] = ladder[k + i];
        double out[4];
        _mm256_storeu_pd(
            out, product_mod(_mm256_setr_pd(powers[v[0]], powers[v[1]], powers[v[2]], powers[v[3]]),
                             top, p, p_inv));
        for (uint32_t i = 0; i < 4 && k + i < llen; i++)
            powers[uint64_t{lmin} + 1 + v[i]] = out[i];
    }
    _mm_setcsr(saved_csr);
}
