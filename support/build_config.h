// Build switch: the one place where the 32-bit x86 build and the x86-64
// build part ways.  Everything that differs between the two programs (code
// path names and switches, term limits, default cache sizes, the factor
// verification bound, SIGHUP) is derived here from the compiler's target,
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

#if KV_BUILD_64
// Fewest terms a sign in use must hold (at least one per lane of the widest path).
constexpr uint32_t build_min_terms = 6;
// Most entries (terms plus dummies) a sign may hold.
constexpr uint32_t build_max_entries = 0x7FFFFFFFu;
constexpr uint32_t build_default_l1_kb = 32;
constexpr uint32_t build_default_l2_kb = 512;
// Largest prime a known factor is verified with; a larger one is used
// unverified, with a warning.
constexpr uint64_t build_verify_limit = 2251799813685248ull; // 2^51
#else
constexpr uint32_t build_min_terms = 4;
constexpr uint32_t build_max_entries = 0x0FFFFFFFu;
constexpr uint32_t build_default_l1_kb = 16;
constexpr uint32_t build_default_l2_kb = 256;
// Largest prime a known factor is verified with (see the 64-bit build).
constexpr uint64_t build_verify_limit = 4611686018427387904ull; // 2^62
#endif

// SIGHUP stops the run like SIGINT and SIGTERM in the x86-64 program only.
constexpr bool build_handles_sighup = KV_BUILD_64 != 0;

constexpr const char* program_name = "kelvadra";
constexpr const char* program_version_text = "kelvadra 1.3.5";
