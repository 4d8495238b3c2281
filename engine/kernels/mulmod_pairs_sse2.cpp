// SSE2 code path arithmetic outside the kernel, in pairs of modular
// products: the two-lane power and the powers-table fill.  Every quotient
// estimate comes from the x87 unit, (a*b)*r with the extended reciprocal of
// the modulus record and rounding toward zero in force (a*b is exact
// in the 64-bit significand for residues below 2^31), so it is the true
// quotient or one below it.  The exact products and the reductions run as
// SSE2 pairs of 64-bit lanes (see sse2_reduce_pair).  Values pass between
// the two units through small aligned buffers.
//
// Only the *_sse2 files are built for SSE2, so the x87 code path still runs
// on a processor without it.
#include "engine/kernels/kernels.h"

namespace {

// a mod p for any 0 <= a < 2^62, with one estimate and one correction.
inline int64_t reduce_base(int64_t a, uint64_t p, long double r) {
    const uint64_t q =
        static_cast<uint64_t>(x87_truncate_in_scope(static_cast<long double>(a) * r));
    return reduce_once(static_cast<uint64_t>(a) - q * p, p);
}

} // namespace

// a^e mod p by right-to-left square-and-multiply, both products of a pass
// (result*x, x*x) side by side and the new result kept by a mask.  Makes at
// least one pass, so e = 0 gives 1.  a below 2^32 (reduced first); scope
// open for p.
int64_t powmod_two_lane_sse2(int64_t a, uint64_t e, const modulus_record* m) {
    const long double r = m->r;
    const uint64_t p = m->p;
    const __m128i pv = _mm_set1_epi64x(static_cast<long long>(p));
    alignas(16) int64_t state[2] = {1, reduce_base(a, p, r)}; // result, x
    alignas(16) int64_t q[2];
    __m128i both = _mm_load_si128(reinterpret_cast<const __m128i*>(state));
    do {
        const long double fx = x87_load(state + 1);
        x87_truncate_to(q, (x87_load(state) * fx) * r);
        x87_truncate_to(q + 1, (fx * fx) * r);
        const __m128i x = _mm_unpackhi_epi64(both, both);
        const __m128i products = sse2_reduce_pair(both, x, sse2_load_pair(q), pv);
        // Low lane: result*x where the exponent bit is 1; high lane: x*x always.
        const int bit = -static_cast<int>(e & 1);
        const __m128i take = _mm_set_epi32(-1, -1, bit, bit);
        both = _mm_or_si128(_mm_and_si128(take, products), _mm_andnot_si128(take, both));
        _mm_store_si128(reinterpret_cast<__m128i*>(state), both);
        e >>= 1;
    } while (e != 0);
    return state[0];
}

// Fills powers[1..] from powers[0] = x exactly as fill_powers_table does:
// x^2, x^3, x^4 one after the other, then passes of four products by x^4
// (two SSE2 pairs), then the ladder values two at a time.  The estimates of
// a pass are stored in the slots the pass fills, then replaced by the
// residues.  Scope open, p < 2^31, powers 16-byte aligned, every
// ladder value at most lmin.
void fill_powers_table_sse2(int64_t* powers, uint32_t lmin, const uint32_t* ladder, uint32_t llen,
                            const modulus_record* mod) {
    const modulus_record m = *mod;
    const long double r = m.r;
    const uint64_t p = m.p;
    const __m128i pv = _mm_set1_epi64x(static_cast<long long>(p));
    const int64_t x = powers[0];
    powers[1] = mulmod_reciprocal(x, x, &m);
    powers[2] = mulmod_reciprocal(powers[1], x, &m);
    powers[3] = mulmod_reciprocal(powers[2], x, &m);

    const long double f4 = static_cast<long double>(powers[3]);
    const __m128i x4 = _mm_set1_epi64x(static_cast<long long>(powers[3]));
    for (uint32_t i = 4; i <= lmin; i += 4) {
        int64_t* out = powers + i;
        const int64_t* in = out - 4;
        x87_truncate_to(out, (x87_load(in) * f4) * r);
        x87_truncate_to(out + 1, (x87_load(in + 1) * f4) * r);
        x87_truncate_to(out + 2, (x87_load(in + 2) * f4) * r);
        x87_truncate_to(out + 3, (x87_load(in + 3) * f4) * r);
        __m128i* v_out = reinterpret_cast<__m128i*>(out);
        const __m128i* v_in = reinterpret_cast<const __m128i*>(in);
        _mm_store_si128(v_out, sse2_reduce_pair(_mm_load_si128(v_in), x4, sse2_load_pair(out), pv));
        _mm_store_si128(
            v_out + 1, sse2_reduce_pair(_mm_load_si128(v_in + 1), x4, sse2_load_pair(out + 2), pv));
    }

    // Ladder entries read only the dense part (values at most lmin) and
    // write above it, so any two of them are independent.
    const int64_t top = powers[lmin];
    const long double ftop = static_cast<long double>(top);
    const __m128i vtop = _mm_set1_epi64x(static_cast<long long>(top));
    alignas(16) int64_t q[2];
    uint32_t j = 0;
    for (; j + 1 < llen; j += 2) {
        const int64_t* t0 = powers + ladder[j];
        const int64_t* t1 = powers + ladder[j + 1];
        x87_truncate_to(q, (ftop * x87_load(t0)) * r);
        x87_truncate_to(q + 1, (ftop * x87_load(t1)) * r);
        const __m128i t01 =
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t0)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t1)));
        const __m128i y = sse2_reduce_pair(vtop, t01, sse2_load_pair(q), pv);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(powers + lmin + 1 + ladder[j]), y);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(powers + lmin + 1 + ladder[j + 1]),
                         _mm_unpackhi_epi64(y, y));
    }
    if (j < llen) powers[lmin + 1 + ladder[j]] = mulmod_reciprocal(top, powers[ladder[j]], &m);
}
