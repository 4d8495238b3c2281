// SSE2 code path row kernels of the 32-bit build: four lanes advanced
// together through a lane record.  The quotient estimates (T*r)*A come from
// the x87 unit, one lane after the other, with the extended reciprocal of
// the modulus record and rounding toward zero in force, so each is
// the true quotient or one below it.  The exact products and the reduction
// run in two SSE2 vectors of two 64-bit lanes: A*T and q*p are built from
// 32x32-bit unsigned multiplies (low by low, plus both cross products
// shifted up by 32), t = A*T - p - q*p, and p is added back by a sign mask
// in every lane where t is negative, so there is no branch per lane.  The
// accumulators live in the two vectors; the caller's accumulator slots serve
// as the x87's view of them within a row.  All the row's tests (64-bit equality with the
// exponent, and equality of the low 32 bits of A with those of e - p) are
// merged into one byte mask tested once per row.  The prefetching variant
// differs only by one non-temporal prefetch per row, four rows (128 bytes)
// ahead of the walk, which runs toward lower addresses.
//
// Only this file and the other *_sse2 files are built for SSE2, so the x87
// code path still runs on a processor without it.
#include "engine/kernels/kernels.h"
#include "support/support.h"
#include "support/tuning.h"

namespace {

constexpr uint32_t sse2_lanes = 4;

// Per 64-bit lane: all ones where a = e, or the low halves of a and e - p
// agree.  e holds exponents zero-extended to 64 bits.
inline __m128i candidates(__m128i a, __m128i e, __m128i pv, __m128i low_halves) {
    const __m128i same = _mm_cmpeq_epi32(a, e);
    const __m128i equal = _mm_and_si128(same, _mm_shuffle_epi32(same, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m128i wrapped = _mm_and_si128(_mm_cmpeq_epi32(a, _mm_sub_epi64(e, pv)), low_halves);
    return _mm_or_si128(equal, wrapped);
}

// The row walk shared by both variants; prefetch selects the one hint per row.
// Scope open, p < 2^31, accumulators in [0, p) and 16-byte aligned, v
// below the row count.
template <bool prefetch>
inline int32_t sse2_rows(int64_t* accumulators, const uint32_t* rows, const int64_t* powers,
                         int32_t v, const modulus_record* m) {
    const long double r = m->r;
    const uint64_t p = m->p;
    const __m128i pv = _mm_set1_epi64x(static_cast<long long>(p));
    const __m128i low_halves = _mm_set_epi32(0, -1, 0, -1);
    const __m128i zero = _mm_setzero_si128();
    int64_t* const record = accumulators;
    __m128i* header = reinterpret_cast<__m128i*>(accumulators);
    __m128i a01 = _mm_load_si128(header);
    __m128i a23 = _mm_load_si128(header + 1);
    alignas(16) int64_t q[sse2_lanes];
    const uint32_t* row = lane_row(rows, sse2_lanes, static_cast<uint32_t>(v));
    int32_t i = v;
    while (--i >= 0) {
        row -= 2 * sse2_lanes;
        if constexpr (prefetch) {
            // Integer arithmetic: the address may lie below the rows.
            _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(row) -
                                                       sse2_prefetch_bytes),
                         _MM_HINT_NTA);
        }
        const int64_t* t0 = powers + row[4];
        const int64_t* t1 = powers + row[5];
        const int64_t* t2 = powers + row[6];
        const int64_t* t3 = powers + row[7];
        // The accumulator slots hold the current values (stored at the end
        // of the previous row or on entry).
        x87_truncate_to(q + 0, (x87_load(t0) * r) * x87_load(record + 0));
        x87_truncate_to(q + 1, (x87_load(t1) * r) * x87_load(record + 1));
        x87_truncate_to(q + 2, (x87_load(t2) * r) * x87_load(record + 2));
        x87_truncate_to(q + 3, (x87_load(t3) * r) * x87_load(record + 3));

        const __m128i t01 =
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t0)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t1)));
        const __m128i t23 =
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t2)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t3)));
        a01 = sse2_reduce_pair(a01, t01, sse2_load_pair(q), pv);
        a23 = sse2_reduce_pair(a23, t23, sse2_load_pair(q + 2), pv);
        _mm_store_si128(header, a01);
        _mm_store_si128(header + 1, a23);

        const __m128i e = _mm_load_si128(reinterpret_cast<const __m128i*>(row));
        const __m128i hits =
            _mm_or_si128(candidates(a01, _mm_unpacklo_epi32(e, zero), pv, low_halves),
                         candidates(a23, _mm_unpackhi_epi32(e, zero), pv, low_halves));
        if (_mm_movemask_epi8(hits) != 0) break;
    }
    return i;
}

} // namespace

// Four-lane kernel; scope open, p < 2^31, accumulators in [0, p) and
// 16-byte aligned.
int32_t lane_kernel_sse2(int64_t* accumulators, const uint32_t* rows, const int64_t* powers,
                         int32_t v, const modulus_record* m) {
    return sse2_rows<false>(accumulators, rows, powers, v, m);
}

// As lane_kernel_sse2, with one non-temporal prefetch 128 bytes below each row.
int32_t lane_kernel_sse2_prefetch(int64_t* accumulators, const uint32_t* rows,
                                  const int64_t* powers, int32_t v, const modulus_record* m) {
    return sse2_rows<true>(accumulators, rows, powers, v, m);
}

// The SSE2 path: the default where the processor has SSE2; --sse2 is taken
// as given, without a test of the processor.
extern const code_path_record sse2_code_path = {
    2,
    "sse2",
    "    --sse2             Use SSE2 vector optimisations. (Default if supported)",
    "SSE2 code path, ",
    sse2_lanes,
    lane_kernel_sse2,
    lane_kernel_sse2_prefetch,
    powmod_two_lane_sse2,
    fill_powers_table_sse2,
    nullptr,
    sieve_step_reciprocal,
    runs_everywhere,
    nullptr,
    with_sse2,
};
