// Every size, count and duration the benchmarks use, with its reason, and
// the reduced values of a smoke run (--smoke), which only shows that each
// benchmark starts, runs through and prints its table.
#pragma once

#include <cstdint>

// ---- Samples -----------------------------------------------------------------
// Every figure is the median of several samples, reported with their
// minimum and maximum.  Eleven short samples give a median that a few
// disturbed ones (a shared machine) cannot move; the end-to-end runs take
// whole seconds each, so three are all the time budget of `make bench`
// (about ten minutes) allows.
constexpr uint32_t bench_samples = 11;
constexpr uint32_t bench_e2e_repeats = 3;
// One timed sample of a kernel or step loop lasts at least this long: far
// above the clock's resolution and the cost of reading it, short enough
// for eleven rounds over every kernel to take about a second.
constexpr uint64_t bench_sample_ns = 10000000; // 10 ms
constexpr uint64_t smoke_sample_ns = 200000;   // 0.2 ms

// ---- Primes ------------------------------------------------------------------
// The lane-walk figures use primes just above 2*10^9, where the end-to-end
// workload (a) sieves, so exponents of 10^6 .. 2*10^6 lie far below p.
constexpr uint64_t bench_lane_prime_low = 2000000000ull;

// ---- Kernels -----------------------------------------------------------------
// Powers table of the kernel benchmark: gap indices drawn from this many
// entries, about the gmax of a 20,000-term sieve over 10^6 .. 2*10^6.
constexpr uint32_t kernel_powers_entries = 512;
// Lane records: one half of the L2 cache (fits with the powers table and
// the stack beside it), and four times the L2 cache (streams from beyond it).
constexpr uint32_t kernel_fit_l2_divisor = 2;
constexpr uint32_t kernel_beyond_l2_factor = 4;
// Exponents of the records: the range of the end-to-end workload, all below
// p, so only the (practically never met) A = e test can stop a kernel.
constexpr uint32_t kernel_exponent_low = 1000000;
constexpr uint32_t kernel_exponent_high = 2000000;
// Smoke runs use small records regardless of the cache.
constexpr uint32_t smoke_record_bytes = 16384;

// ---- Per-prime step ----------------------------------------------------------
// Sieve sizes (terms of both signs over 10^6 .. 2*10^6): a small one where
// the per-prime work weighs most, the size of workload (a), and a large one.
constexpr uint32_t step_sizes[3] = {2000, 20000, 200000};
constexpr uint32_t smoke_step_sizes[1] = {2000};
// Primes per pass of the step loop (each sample repeats the pass).
constexpr uint32_t step_primes = 64;

// ---- Prime generator ---------------------------------------------------------
// The range of the generator benchmark: 10^9 .. 2^31 - 1, the top of the
// prime range the program accepts (about 54 million primes).
constexpr uint64_t primes_low = 1000000000ull;
constexpr uint64_t primes_high = 2147483647ull;
constexpr uint32_t primes_samples = 5; // about one second each
constexpr uint64_t smoke_primes_high = 1001000000ull;

// ---- End to end --------------------------------------------------------------
// Base-2 sieves of both signs scattered over 10^6 .. 2*10^6 from a fixed
// seed: workload size and ten times that size.
constexpr uint32_t e2e_base = 2;
constexpr uint32_t e2e_nmin = 1000000;
constexpr uint32_t e2e_nmax = 2000000;
constexpr uint64_t e2e_seed = 20261222;
constexpr uint32_t e2e_terms = 20000;
constexpr uint32_t e2e_large_factor = 10;
// The small sieve of the lane walk (same exponent range and span as (a)):
// 32 lanes of a sign then hold about 47 rows, so the per-prime work (lane
// starts, table fill) weighs about as much as the rows themselves.
constexpr uint32_t e2e_small_sieve_terms = 3000;
// (a) lane walk over 2*10^9 .. 2*10^9 + 10^7; (b) direct walk over
// 10^5 .. 2*10^5.  The large sieve runs over one tenth of each span, so
// each of its runs costs about as much as one of the small sieve; its
// figures are per term-prime and so comparable.  The 32-bit build's x87
// path is several times slower than the x86-64 paths, so there workload
// (a) sieves one fifth of the span (2*10^6) and `make bench-x86` still ends
// within minutes; its figures are per term-prime as well.
constexpr uint64_t e2e_lane_low = 2000000000ull;
#if defined(__x86_64__)
constexpr uint64_t e2e_lane_span = 10000000ull;
#else
constexpr uint64_t e2e_lane_span = 2000000ull;
#endif
constexpr uint64_t e2e_direct_low = 100000ull;
constexpr uint64_t e2e_direct_span = 100000ull;
// The large-prime program on the same 20,000-term sieve: windows of about
// this many primes at each size, so a run lasts about a second on the
// fastest path (and the few seconds of the slowest stay bearable).
constexpr uint32_t lp_e2e_primes = 30000;
constexpr uint32_t smoke_lp_e2e_primes = 200;
// Primes of the short run at the start of each window whose time (the
// process's start-up: reading the sieve, building the tables, the prime
// source's own start) the large-prime benchmark subtracts.
constexpr uint32_t lp_e2e_startup_primes = 300;
constexpr uint32_t smoke_lp_e2e_startup_primes = 20;
// Smoke: a small sieve over short ranges, once.
constexpr uint32_t smoke_e2e_terms = 2000;
constexpr uint64_t smoke_e2e_lane_span = 20000ull;
constexpr uint64_t smoke_e2e_direct_span = 2000ull;
