// The row walk of the AVX2 lane kernels, shared by the plain and the
// prefetching variant (one file each, both built with -mavx2).
//
// The lanes are held in registers of eight 32-bit accumulators in normal
// form, groups of them side by side so that their independent product
// chains overlap.  The table operand of each lane is built from scalar
// loads and inserts, never gathered (a gather is slower than the loads on
// the processors this path is for): one 64-bit load per lane puts T[g] in
// the low half of a 64-bit slot, where _mm256_mul_epu32 reads it, and the
// even and odd lanes get a vector each.  The table holds Montgomery forms,
// so each product comes out in normal form and is compared with the
// exponents directly; the tests of all lanes for A = e and A = e - p are
// merged into one mask, tested once per row.
#pragma once

#include <cstring>

#include "engine/kernels/kernels.h"
#include "engine/kernels/montgomery_avx2.h"

namespace avx2_rows_detail {

// Bytes below the row being walked that the prefetching variant asks for:
// four rows ahead of a walk toward lower addresses.
constexpr uintptr_t prefetch_distance = 1024;

inline uint64_t load_pair(const uint32_t* at) {
    uint64_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// T[g0], T[g1], T[g2], T[g3] in the low halves of the four 64-bit slots
// (the high halves hold the next entries, which the multiply ignores).
inline __m256i table_operand(const uint32_t* table, uint32_t g0, uint32_t g1, uint32_t g2,
                             uint32_t g3) {
    __m128i low = _mm_cvtsi64_si128(static_cast<long long>(load_pair(table + g0)));
    low = _mm_insert_epi64(low, static_cast<long long>(load_pair(table + g1)), 1);
    __m128i high = _mm_cvtsi64_si128(static_cast<long long>(load_pair(table + g2)));
    high = _mm_insert_epi64(high, static_cast<long long>(load_pair(table + g3)), 1);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

} // namespace avx2_rows_detail

// The walk of a lane kernel with 8*groups lanes (see lane_kernel_avx2).
// wide = false needs p < 2^31; wide = true serves any odd p < 2^32.
template <uint32_t groups, bool prefetch, bool wide>
inline int32_t avx2_lane_rows(int64_t* accumulators, const uint32_t* rows, int32_t v,
                              const uint32_t* table, const modulus_record& modulus) {
    using namespace avx2_rows_detail;
    constexpr uint32_t lanes = 8 * groups;
    constexpr uint32_t row_words = 2 * lanes;
    const avx2_modulus m = avx2_broadcast(modulus);
    alignas(32) uint32_t buffer[lanes];
    for (uint32_t k = 0; k < lanes; k++)
        buffer[k] = static_cast<uint32_t>(accumulators[k]);
    __m256i a[groups];
#pragma GCC unroll 4
    for (uint32_t g = 0; g < groups; g++)
        a[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(buffer + 8 * g));

    const uint32_t* row = rows + static_cast<size_t>(row_words) * static_cast<uint32_t>(v);
    int32_t i = v;
    while (--i >= 0) {
        row -= row_words;
        if constexpr (prefetch) {
            // Integer arithmetic: the addresses may lie below the record.
            const uintptr_t ahead = reinterpret_cast<uintptr_t>(row) - prefetch_distance;
#pragma GCC unroll 4
            for (uintptr_t line = 0; line < row_words * 4; line += 64)
                _mm_prefetch(reinterpret_cast<const char*>(ahead + line), _MM_HINT_NTA);
        }
        __m256i candidates = _mm256_setzero_si256();
#pragma GCC unroll 4
        for (uint32_t g = 0; g < groups; g++) {
            const uint32_t* gap = row + lanes + 8 * g;
            const __m256i t_even = table_operand(table, gap[0], gap[2], gap[4], gap[6]);
            const __m256i t_odd = table_operand(table, gap[1], gap[3], gap[5], gap[7]);
            const __m256i x_even = _mm256_mul_epu32(a[g], t_even);
            const __m256i x_odd = _mm256_mul_epu32(_mm256_srli_epi64(a[g], 32), t_odd);
            a[g] = avx2_reduce<wide>(x_even, x_odd, m);
            const __m256i e = _mm256_load_si256(reinterpret_cast<const __m256i*>(row + 8 * g));
            // A = e - p with p <= e: below 2^31, A + p = e cannot wrap; in
            // general min(e - p, e) is e - p exactly when p <= e, else e.
            const __m256i shifted = wide ? _mm256_min_epu32(_mm256_sub_epi32(e, m.p), e) : e;
            const __m256i other = wide ? a[g] : _mm256_add_epi32(a[g], m.p);
            candidates =
                _mm256_or_si256(candidates, _mm256_or_si256(_mm256_cmpeq_epi32(a[g], e),
                                                            _mm256_cmpeq_epi32(other, shifted)));
        }
        if (!_mm256_testz_si256(candidates, candidates)) break;
    }
#pragma GCC unroll 4
    for (uint32_t g = 0; g < groups; g++)
        _mm256_store_si256(reinterpret_cast<__m256i*>(buffer + 8 * g), a[g]);
    for (uint32_t k = 0; k < lanes; k++)
        accumulators[k] = buffer[k];
    return i;
}

// The narrow or the wide walk by the size of p.
template <uint32_t groups, bool prefetch>
inline int32_t avx2_lane_kernel(int64_t* accumulators, const uint32_t* rows, int32_t v,
                                const uint32_t* table, const modulus_record& modulus) {
    if (modulus.p < 0x80000000u)
        return avx2_lane_rows<groups, prefetch, false>(accumulators, rows, v, table, modulus);
    return avx2_lane_rows<groups, prefetch, true>(accumulators, rows, v, table, modulus);
}
