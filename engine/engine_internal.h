// Sieve engine internals beside engine/engine.h: the tables a sieve run
// builds once and shares read-only, the worker record that holds the
// per-prime state, the per-prime step and the prefetch choice.  Used by the
// engine's own files, its kernels, its tests and the benchmarks.
//
// A run is split into what every worker reads and what each one writes:
// - sieve_tables_record: lmin, the ladder list and the lane rows (K
//   exponents then K gap indices per row), built from the term table once
//   per range and never written while primes are stepped; the exponents
//   and gap indices of the term table itself belong to it too;
// - sieve_worker_record: the modulus record of the prime in hand, its
//   powers table, the K lane accumulators, the hit buffer of the direct
//   walk and the hit handler.  Today's run is one worker; the timing trials
//   of the prefetch choice use their own worker whose handler discards.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "engine/engine.h"
#include "engine/shoup64.h"
#include "progress/progress.h"
#include "support/tuning.h"

// Most lanes any code path may have (the accumulators of a worker).
constexpr uint32_t max_lanes = 32;

struct sieve_tables_record {
    uint32_t lanes;             // K of the path the rows are laid out for
    uint32_t powers_entries;    // gmax + 4: size of each worker's powers table
    uint32_t lmin;              // powers filled densely up to here
    uint32_t llen;              // ladder entries; 0 = no ladder list
    uint32_t* ladder;           // gap index lmin + 1 + v for each value v
    uint32_t* lane_rows[2];     // per sign in use: rows of K exponents, then K gap indices
    uint32_t rows[2];           // R = entry_count / K
    uint64_t working_set_bytes; // powers table, accumulators and rows the walk touches
};

// Called for every entry j of sign s whose term p divides.
typedef void (*hit_handler_fn)(void* context, uint32_t j, int s, uint64_t p);

struct sieve_worker_record {
    const code_path_record* path;
    const sieve_tables_record* tables;
    int prefetch; // nonzero: the path's prefetching kernel
    hit_handler_fn on_hit;
    void* hit_context;
    modulus_record modulus; // of the prime being stepped
    int64_t* powers;        // powers[g] = x^(g+1) mod p, x = b^gmul; refilled per prime
    // The same powers in Montgomery form, gmax + 64 entries, on a path
    // that walks its lanes in that form; else null.
    uint32_t* montgomery_powers;
#if KV_LARGE_PRIMES
    // The large-prime program's AVX2 path: the powers with their quotients
    // for the walk past the FMA form (gmax + 4 entries); else null.
    shoup64_entry* quotient_powers;
#endif
    uint32_t held_count;
    uint32_t held_hits[held_hit_capacity];
    alignas(64) int64_t accumulators[max_lanes];
    rounding_scope_record rounding; // opened by the worker's owner around its primes
};

// Exponents of row r of lane rows laid out for K lanes; the gap indices follow.
inline uint32_t* lane_row(uint32_t* rows, uint32_t lanes, uint32_t r) {
    return rows + 2u * lanes * r;
}
inline const uint32_t* lane_row(const uint32_t* rows, uint32_t lanes, uint32_t r) {
    return rows + 2u * lanes * r;
}

// Builds lmin, the ladder list and the lane rows of the signs in use for K
// lanes.  The term table is finished (a sign may hold fewer than K entries only
// on a path that walks such a sign by its tail alone).
void build_sieve_tables(sieve_tables_record* tables, uint32_t lanes);
void release_sieve_tables(sieve_tables_record* tables);

// A worker of a path over built tables, with its own powers table; its
// hits go to on_hit(context, ...).  Prefetch off; rounding scope closed.
void open_sieve_worker(sieve_worker_record* worker, const code_path_record* path,
                       const sieve_tables_record* tables, hit_handler_fn on_hit, void* context);
void close_sieve_worker(sieve_worker_record* worker);
// Bytes of the tables open_sieve_worker allocates for a worker of the path.
uint64_t sieve_worker_table_bytes(const sieve_tables_record* tables, const code_path_record* path);

// Hands one hit of the prime in hand to the worker's handler.
inline void report_hit(const sieve_worker_record* worker, uint32_t j, int s) {
    worker->on_hit(worker->hit_context, j, s, worker->modulus.p);
}

// The per-prime step on the worker's path: every entry of the term table
// whose term p divides goes to the worker's hit handler, in ascending order
// per sign, s = 0 first.  p odd; 2 < p < 2^31 in the sieve proper (below
// the path's own bound in the large-prime program; larger values only in
// timing trials, whose hits are discarded); the worker's rounding scope open.
inline void sieve_step(sieve_worker_record* worker, uint64_t p) {
    worker->path->step(worker, p);
}
// The step of the reciprocal-form paths: the direct walk for p <= nmax/2,
// else the lane walk with the path's kernels.  The Montgomery-form path
// hands it its direct walk.
void sieve_step_reciprocal(sieve_worker_record* worker, uint64_t p);
// The run enters its lane-walk phase (the step of a prime p > nmax/2).  A
// threaded run raises the phase on the main thread before it hands such a
// prime out, so a sieve thread only reads it here and never writes it.
inline void enter_lane_walk_phase() {
    if (run_phase != phase_lane_walk) run_phase = phase_lane_walk;
}
// Tests every lane of row v of sign s exactly (A = e, or A = e - p) with
// the worker's accumulators, which hold that row's values, and reports each
// hit; every exponent below 2p.
void report_row_hits(const sieve_worker_record* worker, const uint32_t* lane_rows, uint32_t v,
                     int s);

// ---- The lane walk in pieces ---------------------------------------------------
// The lane walk of one prime is: prepare (modulus record, powers table,
// b^-1 and any starts computed in one batch), then per sign in use, s = 0
// first: start the sign (walk its tail, set the accumulators to the top
// row and test that row), then walk its rows down to row 0, in one call
// or in slices from the top down.  Each piece reports its hits in the
// order of the whole walk, so the hits of a prime are those of sieve_step
// in the same order.  A walk may stop between slices and go on later with
// the same worker state (modulus record, tables, accumulators).

struct lane_start_record {
    int64_t inverse;   // b^-1 mod p
    uint32_t first[2]; // where each sign's starts begin in starts (batch-start paths)
    uint32_t starts[2 * max_lanes];
};

// Sets the worker up for the lane walk of p on its path.  p > nmax/2, p
// odd, p below the path's bound (2^31, or 2^32 in Montgomery form), p not
// dividing b; the worker's rounding scope open.
void prepare_lane_walk(sieve_worker_record* worker, uint64_t p, lane_start_record* start);
// Walks sign s's tail, sets the accumulators to its top row and tests that
// row; returns the top row, or -1 when the tail is the whole sign.
int32_t start_lane_sign(sieve_worker_record* worker, const lane_start_record* start, int s);
// Steps the accumulators from row top (tested) down to row bottom, testing
// every candidate row exactly; bottom <= top < rows of sign s.
void walk_lane_rows(sieve_worker_record* worker, int s, uint32_t top, uint32_t bottom);
#if KV_BUILD_64
// The Montgomery form's pieces (the AVX2 path), p < 2^32.
void prepare_montgomery_lane_walk(sieve_worker_record* worker, uint64_t p,
                                  lane_start_record* start);
int32_t start_montgomery_lane_sign(sieve_worker_record* worker, const lane_start_record* start,
                                   int s);
#endif

#if KV_LARGE_PRIMES
// Primes below this take a reciprocal path's own step in the large-prime
// program.  Its double form is exact while every quotient a*b/p stays
// below 2^50, and in the lane walk a and b are residues, so a*b/p < p;
// exponents below 2^32 keep the walk's tests right for any p (above 2^32
// only A = n can match; a wrapped n - p merely adds a candidate row, which
// the step tests exactly).
constexpr uint64_t large_prime_start = uint64_t{1} << 50;
// The step of the large-prime program for any odd prime 2 < p < 2^62, with
// the contract of sieve_step (hits in ascending order per sign, s = 0
// first): the path's own step where it is exact, else the lane walk on the
// exact form for the size of p (engine/sieve_step_large_lp.cpp).  The
// worker's rounding scope open.
void sieve_step_by_size(sieve_worker_record* worker, uint64_t p);
// The lane walk on 64-bit Montgomery products: any odd p < 2^62 above
// every exponent's half (p > 2^31 always is).
void sieve_step_large(sieve_worker_record* worker, uint64_t p);
#endif

// The step a sieve run applies to each prime: sieve_step, or in the
// large-prime program the step by the size of p.
inline void run_step(sieve_worker_record* worker, uint64_t p) {
#if KV_LARGE_PRIMES
    sieve_step_by_size(worker, p);
#else
    sieve_step(worker, p);
#endif
}

// Settles a prefetch choice of 0 by the working-set rule and timing trials
// of the path's step over the built tables; leaves -1 and +1 alone.
void choose_prefetch(const sieve_tables_record* tables, const code_path_record* path);
// One complete run over [pmin, pmax] on a path.
void run_sieve_on_path(const code_path_record* path, uint64_t pmin, uint64_t pmax);

// ---- Blocks of primes for sieve threads ---------------------------------------
// A threaded run's main thread fills blocks of consecutive primes from the
// one prime generator and hands them out in order; a worker takes the
// oldest block handed out, steps its primes and keeps their hits in the
// block; the main thread merges the blocks back strictly in order.  Block
// k lives in slot k mod slot_count; at most slot_count blocks are between
// filling and merging.

// One hit held for the merge, in the order the step reported it.
struct block_hit {
    uint64_t p;
    uint32_t j;
    int32_t s;
};

struct prime_block_record {
    uint64_t* primes; // ascending, block_primes of room
    uint32_t count;
    block_hit* hits; // grown by the worker that steps the block
    uint32_t hit_count;
    uint32_t hit_capacity;
    // Nonzero: the worker could not grow the hits to this many bytes; the
    // main thread ends the run for it when it reaches the block.
    uint64_t failed_bytes;
    bool stepped; // under the ring's lock
};

struct prime_block_ring {
    std::mutex lock;
    std::condition_variable work_ready;    // a block was handed out, or the ring closes
    std::condition_variable block_stepped; // a worker finished a block
    prime_block_record* blocks;
    uint32_t slot_count;
    uint32_t block_primes;
    // Sequence numbers: blocks handed out, taken by workers, merged.  The
    // main thread alone writes handed_out (under the lock) and merged.
    uint64_t handed_out;
    uint64_t taken;
    uint64_t merged;
    bool closing;
};

// Primes per block for a table of `entries` entries and a range of about
// range_primes primes shared by `threads` threads (see block_entry_primes).
uint32_t choose_block_primes(uint64_t entries, uint64_t range_primes, uint32_t threads);
void open_block_ring(prime_block_ring* ring, uint32_t slot_count, uint32_t block_primes);
// Main thread: the block being filled (never in flight).  The ring is not full.
prime_block_record* filling_block(prime_block_ring* ring);
// Main thread: hands the filling block out to the workers.
void hand_out_block(prime_block_ring* ring);
bool ring_full(const prime_block_ring* ring);
// Main thread: the oldest block not merged once a worker has stepped it:
// null when every block handed out is merged, or when it is not stepped
// yet and wait is false.
prime_block_record* oldest_stepped_block(prime_block_ring* ring, bool wait);
// Main thread: the oldest block is merged; its slot is free again.
void release_oldest_block(prime_block_ring* ring);
// Worker: the next block handed out, waiting for one; null once the ring
// closes and every block handed out has been taken.
prime_block_record* take_block(prime_block_ring* ring);
// Worker: the block taken is stepped; its hits are complete.
void finish_block(prime_block_ring* ring, prime_block_record* block);
// Appends a hit to the block (the worker stepping it).  Where the hits
// cannot grow, the block records the bytes it asked for and takes no more
// hits: the worker goes on, and the main thread reports the failure.
void hold_block_hit(prime_block_record* block, uint32_t j, int s, uint64_t p);
// Puts the block's hits from first on in prime order, keeping the order of
// the hits of each prime.
void order_block_hits(prime_block_record* block, uint32_t first);
// Wakes the workers to leave once the blocks handed out are taken.
void close_block_ring(prime_block_ring* ring);
// Releases the blocks; no worker runs.
void release_block_ring(prime_block_ring* ring);

// ---- Lane walk of a group of primes (engine/lane_walk_group.cpp) --------------
// Up to capacity workers of one sieve thread, each stepping one prime of
// the group, with the thread's path, tables and hit handler.
struct lane_group_record {
    uint32_t capacity;
    sieve_worker_record* workers;
};

// Primes a group of the path may hold: up to lane_group_primes, as many
// as keep the group's powers tables within lane_group_table_bytes; 0 when
// fewer than two fit (no group is walked then).
uint32_t lane_group_capacity(const sieve_tables_record* tables, const code_path_record* path);
// Opens capacity workers like `like` (path, tables, hit handler, prefetch).
void open_lane_group(lane_group_record* group, const sieve_worker_record* like, uint32_t capacity);
void close_lane_group(lane_group_record* group);
// Whether p takes the lane walk a group walks: p > nmax/2, below
// lane_group_prime_bound, not dividing b.
bool joins_lane_group(uint64_t p);
// The lane walks of primes[0 .. count), each joining a group, count at
// most the capacity, the rows of each sign walked in slices of slice_rows
// rows, all primes per slice; the calling thread's rounding scope open.
// Each prime's hits come in the order of its sieve_step, those of
// different primes interleaved.
void walk_lane_group(lane_group_record* group, const uint64_t* primes, uint32_t count,
                     uint32_t slice_rows);

// The run over [pmin, pmax] with `threads` (at least 2) sieve threads over
// built tables: the main thread runs the generator, the events and the
// merge; from report_start to report_stop as the one-thread run.
void run_threaded_sieve(const code_path_record* path, const sieve_tables_record* tables,
                        uint32_t threads, uint64_t pmin, uint64_t pmax);

// Scalar table fill: powers[1..3], then four products per pass by x^4 up to
// lmin, then one product per ladder value.  Scope open.
void fill_powers_table(int64_t* powers, uint32_t lmin, const uint32_t* ladder, uint32_t llen,
                       const modulus_record* m);

// Inputs of the prefetch timing trials (just below 2^51; results discarded).
extern const uint64_t timing_values[10];
// Time-stamp counter read right after a serialising cpuid.
uint64_t read_time_stamp();
