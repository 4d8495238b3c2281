// Build switch: the one place where the 32-bit x86 build, the x86-64 build
// and the large-prime program (kelvadra-lp, x86-64, compiled with
// KV_LARGE_PRIMES=1) part ways.  Everything that differs between the
// programs (code path names and switches, term limits, default cache sizes,
// the prime range and factor verification bounds, the banner's range line,
// SIGHUP) is derived here from the compiler's target and that definition,
// and so is the switch that checks stated preconditions in the debug
// (sanitizer) build.
#pragma once

#include <cinttypes>
#include <cstdint>

#if defined(__x86_64__)
#define KV_BUILD_64 1
#elif defined(__i386__)
#define KV_BUILD_64 0
#else
#error "kelvadra is built for 32-bit x86 or x86-64 only"
#endif

static_assert(sizeof(void*) == (KV_BUILD_64 ? 8 : 4), "pointer size does not match the build");

// KV_ASSERT(condition): a stated precondition, checked in the debug build
// (the sanitizer preset) and compiled out in release builds, where it costs
// nothing on the hot path.  A failed check names the condition and ends the
// process at once.
#ifndef NDEBUG
[[noreturn]] void assertion_failed(const char* condition, const char* file, int line);
#define KV_ASSERT(condition)                                                                       \
    ((condition) ? static_cast<void>(0) : assertion_failed(#condition, __FILE__, __LINE__))
#else
#define KV_ASSERT(condition) static_cast<void>(0)
#endif

// printf conversion for the unsigned 64-bit numbers of every message.
#define U64 "%" PRIu64

#if !defined(KV_LARGE_PRIMES)
#define KV_LARGE_PRIMES 0
#endif
#if KV_LARGE_PRIMES && !KV_BUILD_64
#error "the large-prime program is built for x86-64 only"
#endif

#if KV_BUILD_64
// Fewest terms a sign in use must hold (at least one per lane of the widest
// reciprocal-form path; the AVX2 path walks a smaller sign by its tail).
constexpr uint32_t build_min_terms = 6;
// Most entries (terms plus dummies) a sign may hold.
constexpr uint32_t build_max_entries = 0x7FFFFFFFu;
constexpr uint32_t build_default_l1_kb = 32;
constexpr uint32_t build_default_l2_kb = 512;
#if KV_LARGE_PRIMES
// Largest prime a factor is verified with (exact integer arithmetic).
constexpr uint64_t build_verify_limit = 4611686018427387904ull; // 2^62
#else
// Largest prime a known factor is verified with; a larger one is used
// unverified, with a warning.
constexpr uint64_t build_verify_limit = 2251799813685248ull; // 2^51
#endif
#else
constexpr uint32_t build_min_terms = 4;
constexpr uint32_t build_max_entries = 0x0FFFFFFFu;
constexpr uint32_t build_default_l1_kb = 16;
constexpr uint32_t build_default_l2_kb = 256;
// Largest prime a known factor is verified with (see the 64-bit build).
constexpr uint64_t build_verify_limit = 4611686018427387904ull; // 2^62
#endif

// Largest P1 of a sieve range, the range check's message, and the banner's
// line naming the primes the program sieves with.
#if KV_LARGE_PRIMES
constexpr uint64_t build_pmax_limit = 4611686018427387903ull; // 2^62 - 1
#define KV_PRIME_RANGE_MESSAGE "Sieve range P0 <= p <= P1 must be in 2 < P0 < P1 < 2^62.\n"
#define KV_BANNER_RANGE_LINE "Compiled for sieving 2 < p < 2^62."
#else
constexpr uint64_t build_pmax_limit = 2147483647u;              // 2^31 - 1
#define KV_PRIME_RANGE_MESSAGE "Sieve range P0 <= p <= P1 must be in 2 < P0 < P1 < 2^31.\n"
#define KV_BANNER_RANGE_LINE "Compiled with SMALL_P option for sieving 2 < p < n_max."
#endif
// Largest P1 of a new sieve (-B): its builder's own prime generator and
// arithmetic stop below 2^31 in every program.
constexpr uint64_t build_new_sieve_pmax_limit = 2147483647u;
// SIGHUP stops the run like SIGINT and SIGTERM in the x86-64 program only.
constexpr bool build_handles_sighup = KV_BUILD_64 != 0;

constexpr const char* program_name = "kelvadra";
constexpr const char* program_version_text = "kelvadra 1.3.5";
