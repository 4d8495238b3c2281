// Row kernels of the lane walk, one source group per code path, each plain
// and with one non-temporal prefetch per row; each group's file ends with
// its code path record.  All kernels keep the portable contract: they take the K lane
// accumulators apart from the lane rows (K exponents, then K gap indices
// per row), which are shared and never written.  On entry the accumulators
// hold the values of row v; the kernel advances them row by row and
// returns the first row i < v where a lane has A = e, or e >= p and
// A = e - p, storing the accumulators back first; -1 after row 0.  Every
// kernel needs the rounding scope open and p < 2^31; accumulators in [0, p).
#pragma once

#include <cmath>
#include <cstdint>

#include "engine/engine_internal.h"
#include "engine/montgomery64.h"
#include "engine/montgomery.h"
#include "engine/shoup64.h"

// Portable kernel for any lane count (reference for every variant).
int32_t lane_kernel_portable(int64_t* accumulators, const uint32_t* rows, const int64_t* powers,
                             int32_t v, const modulus_record* m, uint32_t lanes);
int32_t lane_kernel_portable_2(int64_t* accumulators, const uint32_t* rows, const int64_t* powers,
                               int32_t v, const modulus_record* m);
int32_t lane_kernel_portable_4(int64_t* accumulators, const uint32_t* rows, const int64_t* powers,
                               int32_t v, const modulus_record* m);
int32_t lane_kernel_portable_6(int64_t* accumulators, const uint32_t* rows, const int64_t* powers,
                               int32_t v, const modulus_record* m);

#if KV_BUILD_64
// Intel code path (4 lanes): double estimates, branch correction.
int32_t lane_kernel_intel(int64_t* accumulators, const uint32_t* rows, const int64_t* powers,
                          int32_t v, const modulus_record* m);
int32_t lane_kernel_intel_prefetch(int64_t* accumulators, const uint32_t* rows,
                                   const int64_t* powers, int32_t v, const modulus_record* m);
// AMD code path (6 lanes): double estimates, conditional-move correction.
int32_t lane_kernel_amd(int64_t* accumulators, const uint32_t* rows, const int64_t* powers,
                        int32_t v, const modulus_record* m);
int32_t lane_kernel_amd_prefetch(int64_t* accumulators, const uint32_t* rows, const int64_t* powers,
                                 int32_t v, const modulus_record* m);
// fill_powers_table with four independent double chains per pass; same
// results.  Scope open.
void fill_powers_table_x64(int64_t* powers, uint32_t lmin, const uint32_t* ladder, uint32_t llen,
                           const modulus_record* m);

// AVX2 code path (32 lanes): Montgomery products of 32-bit residues, eight
// lanes per register.  Built with -mavx2; called only where the processor
// and the system support AVX2.  The kernels keep the contract above on the
// powers table in Montgomery form (fill_montgomery_powers or its AVX2 form;
// readable one entry past every gap index), with the Montgomery fields of
// the modulus record set instead of an open scope: p odd, p < 2^32, every
// exponent below 2p, rows 32-byte aligned.
constexpr uint32_t avx2_lanes = 32;
int32_t lane_kernel_avx2(int64_t* accumulators, const uint32_t* rows, const uint32_t* table,
                         int32_t v, const modulus_record* m);
int32_t lane_kernel_avx2_prefetch(int64_t* accumulators, const uint32_t* rows,
                                  const uint32_t* table, int32_t v, const modulus_record* m);
// fill_montgomery_powers in vectors of eight; the dense part may run on up
// to 31 entries past lmin (with correct powers), so the table needs room
// for lmin + 32 entries and at least 32.
void fill_montgomery_powers_avx2(uint32_t* table, uint32_t x, uint32_t lmin, const uint32_t* ladder,
                                 uint32_t llen, const modulus_record* m);
// out[k] = base^exponents[k] mod p in normal form for k < count; base
// below p.
void montgomery_lane_starts_avx2(uint32_t* out, const uint32_t* exponents, uint32_t count,
                                 uint32_t base, const modulus_record* m);

// ---- Lane walk of primes past 2^31 ----
// The portable contract with accumulators and rows apart (rows: row r holds
// K exponents, then K gap indices, at rows + 2*K*r) and an explicit modulus
// record; no modulus context needed.  Accumulators in normal form, in
// [0, p); v below the row count.

// Scalar, 64-bit Montgomery products: any odd p < 2^62, lanes 1 to max_lanes;
// powers table in Montgomery form (montgomery64_fill_powers).
int32_t lane_kernel_montgomery64(const uint64_t* powers, uint64_t* accumulators,
                                 const uint32_t* rows, int32_t v, const montgomery64_record* m,
                                 uint32_t lanes);
int32_t lane_kernel_montgomery64_4(const uint64_t* powers, uint64_t* accumulators,
                                   const uint32_t* rows, int32_t v, const montgomery64_record* m);
int32_t lane_kernel_montgomery64_6(const uint64_t* powers, uint64_t* accumulators,
                                   const uint32_t* rows, int32_t v, const montgomery64_record* m);
int32_t lane_kernel_montgomery64_8(const uint64_t* powers, uint64_t* accumulators,
                                   const uint32_t* rows, int32_t v, const montgomery64_record* m);
int32_t lane_kernel_montgomery64_32(const uint64_t* powers, uint64_t* accumulators,
                                    const uint32_t* rows, int32_t v, const montgomery64_record* m);

// Modulus of the double-precision FMA form: p < 2^50 and its reciprocal.
struct double_fma_record {
    double p;
    double p_inv; // the largest double not above 1/p
    // Every exponent of the rows below 2^31 (set by the caller; false from
    // double_fma_init): the kernels then convert them by one signed
    // conversion.
    bool short_exponents;
};
constexpr uint64_t double_fma_limit = uint64_t{1} << 50;
// Most exponents of one batch of double_fma_powers_avx2 (both signs' starts).
constexpr uint32_t double_fma_batch = 2 * max_lanes;
// The record of p; 3 <= p < 2^50.  1/p rounded in whatever mode is in
// force, then stepped down while above 1/p (the sign of p_inv*p - 1 is
// exact in one FMA): the kernels' bound needs p_inv <= 1/p.
inline void double_fma_init(double_fma_record* f, uint64_t p) {
    KV_ASSERT(p >= 3 && p < double_fma_limit);
    f->p = static_cast<double>(p);
    f->p_inv = 1.0 / f->p;
    f->short_exponents = false;
    while (std::fma(f->p_inv, f->p, -1.0) > 0)
        f->p_inv = std::nextafter(f->p_inv, 0.0);
}
// AVX2 with FMA, residues as doubles, 4 lanes a register, 8, 16 or 32 lanes;
// p < 2^50; powers table x^(g+1) mod p in normal form as doubles.  They
// set rounding toward zero for their run and restore the caller's mode.  Only
// where the processor has AVX2 and FMA (has_avx2_fma in support/).
int32_t lane_kernel_double_fma_avx2_8(const double* powers, uint64_t* accumulators,
                                      const uint32_t* rows, int32_t v, const double_fma_record* f);
int32_t lane_kernel_double_fma_avx2_16(const double* powers, uint64_t* accumulators,
                                       const uint32_t* rows, int32_t v, const double_fma_record* f);
int32_t lane_kernel_double_fma_avx2_32(const double* powers, uint64_t* accumulators,
                                       const uint32_t* rows, int32_t v, const double_fma_record* f);
// out[k] = base^exponents[k] mod p for k < count <= double_fma_batch, in
// the same form; base < p < 2^50.
void double_fma_powers_avx2(uint64_t* out, const uint32_t* exponents, uint32_t count, uint64_t base,
                            const double_fma_record* f);
// The powers table in the same form from powers[0] = x < p, with the
// layout and entries of fill_powers_table (entry g = x^(g+1), each ladder
// value v gives entry lmin + 1 + v); room for lmin + 4 entries at least
// and for every ladder entry; each ladder value at most lmin.
void double_fma_fill_powers_avx2(double* powers, uint32_t lmin, const uint32_t* ladder,
                                 uint32_t llen, const double_fma_record* f);
// AVX2, 64-bit residues by products with the table operand's precomputed
// quotient (engine/shoup64.h), 4 lanes a register, 32 lanes; exact for odd
// 2^32 < p < 2^62; powers table x^(g+1) mod p as entries with quotients,
// accumulators in [0, p).  Only where the processor has AVX2.
int32_t lane_kernel_shoup64_avx2_32(const shoup64_entry* powers, uint64_t* accumulators,
                                    const uint32_t* rows, int32_t v, uint64_t p);
// out[k] = x^exponents[k] mod p for k < count <= double_fma_batch, from
// squares[i] = x^(2^i) for i < 32; odd p < 2^62.
void shoup64_powers_avx2(uint64_t* out, const uint32_t* exponents, uint32_t count,
                         const shoup64_entry* squares, uint64_t p);
#else
// x87 code path (2 lanes): extended estimates, 64-bit products from 32-bit
// multiplies, branch correction.
int32_t lane_kernel_x87(int64_t* accumulators, const uint32_t* rows, const int64_t* powers,
                        int32_t v, const modulus_record* m);
int32_t lane_kernel_x87_prefetch(int64_t* accumulators, const uint32_t* rows, const int64_t* powers,
                                 int32_t v, const modulus_record* m);
// SSE2 code path (4 lanes): extended estimates on the x87, exact products and
// tests in SSE2 pairs.  The accumulators must be 16-byte aligned.
int32_t lane_kernel_sse2(int64_t* accumulators, const uint32_t* rows, const int64_t* powers,
                         int32_t v, const modulus_record* m);
int32_t lane_kernel_sse2_prefetch(int64_t* accumulators, const uint32_t* rows,
                                  const int64_t* powers, int32_t v, const modulus_record* m);
// Two-lane powmod of the SSE2 path; same result as powmod.  Scope open.
int64_t powmod_two_lane_sse2(int64_t a, uint64_t e, const modulus_record* m);
// fill_powers_table with the four products of a pass as two SSE2 pairs; same
// results.  Scope open, powers 16-byte aligned.
void fill_powers_table_sse2(int64_t* powers, uint32_t lmin, const uint32_t* ladder, uint32_t llen,
                            const modulus_record* m);

// *m as an extended value, loaded by fild straight from memory.  Left to
// itself the compiler may pass a 64-bit value through integer or vector
// registers and the stack first, and a 64-bit load of a value just stored
// in pieces cannot be forwarded from those stores: the chain stalls.
inline long double x87_load(const int64_t* m) {
    long double x;
    __asm__("fildll %1" : "=t"(x) : "m"(*m));
    return x;
}

// x87_truncate_in_scope (engine/modular.h) stored straight into *q:
// one fistp under the rounding toward zero of the open scope, without the
// copy of a returned value, for values that go to memory anyway (the SSE2
// forms load them from there).
inline void x87_truncate_to(int64_t* q, long double x) {
    __asm__("fistpll %0" : "=m"(*q) : "t"(x) : "st");
}

#if defined(__SSE2__)
// Helpers of the *_sse2 files, the only 32-bit files built for SSE2.
#include <emmintrin.h>

// Both 64-bit lanes of a*b modulo 2^64: low by low, plus the two cross
// products shifted up by 32.
inline __m128i sse2_mul64(__m128i a, __m128i b) {
    const __m128i low = _mm_mul_epu32(a, b);
    const __m128i cross = _mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(a, 32), b),
                                        _mm_mul_epu32(a, _mm_srli_epi64(b, 32)));
    return _mm_add_epi64(low, _mm_slli_epi64(cross, 32));
}

// q[0] and q[1] as one vector, each half loaded on its own: a 16-byte load
// of two values just stored by separate 8-byte stores (the fistp of each
// estimate) cannot be forwarded from them and would stall.
inline __m128i sse2_load_pair(const int64_t* q) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + 1)));
}

// Per lane a*b - p - q*p, plus p where that is negative (sign mask, no
// branch): the residue of a*b when q is its quotient by p or one below.
inline __m128i sse2_reduce_pair(__m128i a, __m128i b, __m128i q, __m128i pv) {
    const __m128i x = _mm_sub_epi64(_mm_sub_epi64(sse2_mul64(a, b), pv), sse2_mul64(q, pv));
    const __m128i negative = _mm_shuffle_epi32(_mm_srai_epi32(x, 31), _MM_SHUFFLE(3, 3, 1, 1));
    return _mm_add_epi64(x, _mm_and_si128(negative, pv));
}
#endif
#endif
