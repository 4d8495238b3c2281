// Every tuning constant of the program in one place, each with the reason
// for its value.  None of them changes a result: they decide only how the
// work is cut up and laid out.  Limits that follow from the arithmetic or
// the file formats live with the code they bound; what differs between the
// two programs lives in support/build_config.h.
#pragma once

#include <cstdint>

// ---- Memory layout -----------------------------------------------------------

// Alignment of every table the lane walk reads: one cache line, so a row
// of the lane rows never straddles two lines more than its size demands.
constexpr uint32_t cache_line_bytes = 64;

// ---- Sieve setup ---------------------------------------------------------------

// The ladder list is built only when at least this many gap indices lie
// above lmin: below that, filling the table densely up to gmax costs about
// as much as the list's own products and bookkeeping.
constexpr uint32_t ladder_min_entries = 8;

// Slack added to the walk's working set before it is compared with the L2
// cache: the stack, the term table's bitmaps and the code share the cache,
// so a working set that only just fits behaves as one that does not.
constexpr uint32_t working_set_slack_bytes = 1024;

// Timings per prefetch variant: the best of this many, after one untimed
// pass, so cold caches and interruptions do not decide (see timing_values).
constexpr uint32_t timing_trial_count = 10;

// Upper-half hits the direct walk holds back while it walks the lower half
// (about entries/(2p) per prime).  A prime with more only pauses the upper
// chain, which then finishes alone after the lower half: it loses the
// overlap of the two chains, never a hit, so a small fixed buffer in the
// worker record is enough.
constexpr uint32_t held_hit_capacity = 64;

// ---- Kernels -------------------------------------------------------------------
// Distance of the non-temporal prefetch below each row, in bytes: far
// enough ahead that the line arrives before the walk reaches it, near
// enough that it is not evicted first.  The x86-64 paths look 8 and 6 rows
// ahead (256-288 bytes, four to five lines); the 32-bit paths, slower per
// row, 4 rows.

constexpr uintptr_t intel_prefetch_bytes = 256; // 8 rows of 32 bytes
constexpr uintptr_t amd_prefetch_bytes = 288;   // 6 rows of 48 bytes
constexpr uintptr_t x87_prefetch_bytes = 64;    // 4 rows of 16 bytes
constexpr uintptr_t sse2_prefetch_bytes = 128;  // 4 rows of 32 bytes

// ---- Prime generator -----------------------------------------------------------

// Segment bitmap bits per KiB of L2 cache: 512 bytes, so the bitmap takes
// half the cache and the next multiples of the active base primes and the
// sieve's own tables keep the other half.  Held to the bounds below.
constexpr uint32_t segment_bits_per_l2_kb = 4096;
// Smallest segment (8 KiB): every segment pays one pass over the active
// base primes, which a tiny segment would not amortise.
constexpr uint32_t segment_bits_min = 65536;
// Largest segment (2 MiB): a larger bitmap no longer stays in any L2 cache
// the programs meet, whatever the detected size says.
constexpr uint32_t segment_bits_max = 16777216;
// Base primes joining the crossing-out set at once: their squares are
// checked once per group, not per prime, and low segments do not pay for
// the large ones.
constexpr uint32_t active_group_size = 2000;
// Base primes, and segment positions, delivered between two timer polls:
// the calendar clock is read once per block, so a poll costs nothing
// measurable, and a block still lasts far less than a second.
constexpr uint32_t base_primes_per_poll = 8192;
constexpr uint32_t segment_positions_per_poll = 65536;

// ---- Sieve threads -------------------------------------------------------------

// Work of one block of primes handed to a sieve thread, in entry-primes
// (entries of the term table times primes): 2^22 is 2 ms (AVX2) to 15 ms
// of one core's lane walk.  Handing a block out and merging it back costs a
// few microseconds (a lock, a wake-up, the block's few hits), well under 1%
// of that even for a sieve of a few thousand terms (the main thread, which
// also runs the prime generator, takes under 1% of the run's processor
// time with a 3,000-term sieve and two threads), while the main thread,
// which acts on signals and timers only between merged blocks, still sees
// a signal within a few blocks, far below a second.
constexpr uint64_t block_entry_primes = uint64_t{1} << 22;
// Bounds on the primes of a block.  Below 8 the per-block costs are paid
// too often on a huge sieve; at 4096 a block of even a tiny sieve still
// lasts a millisecond or more, and its prime list stays in the L1 cache.
constexpr uint32_t block_primes_min = 8;
constexpr uint32_t block_primes_max = 4096;
// A short range is cut finer: into at least this many blocks per thread,
// so every thread gets a share of it and no thread waits long for the
// slowest at the end of the range.
constexpr uint32_t range_blocks_per_thread = 8;
// Lane walk by groups of primes: a sieve thread walks up to this many
// consecutive lane-walk primes of its block over each slice of the rows
// before the next slice, so a slice read from the shared L3 cache serves
// them all from L2.  Sixteen cut the rows' L3 traffic sixteenfold; more
// gain little and keep more tables.
constexpr uint32_t lane_group_primes = 16;
// Bytes of lane rows per slice: 128 KiB stays in the 512 KiB to 2 MiB L2
// caches of current cores beside the group's powers tables and the next
// slice coming in, and is long beside the cost of moving to the next prime
// (a few hundred bytes of accumulators).
constexpr uint32_t lane_slice_bytes = 128 * 1024;
// Powers tables a group may hold in all (each prime has its own); a sieve
// with very large gaps walks its primes one by one.
constexpr uint64_t lane_group_table_bytes = 256 * 1024;
// Groups walk the primes of the small-prime step's range (the same step
// both programs take below 2^31).
constexpr uint64_t lane_group_prime_bound = uint64_t{1} << 31;
// Blocks in flight per thread: while the main thread merges one block or
// saves, every worker still has one queued behind the one it steps.
constexpr uint32_t blocks_per_thread = 4;
