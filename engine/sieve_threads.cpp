// Threaded sieve run: one range stepped by several sieve threads with the
// results of one thread, byte for byte.
//
// The main thread runs the one prime generator and fills blocks of
// consecutive primes (engine/prime_blocks.cpp); each worker takes the
// oldest block handed out and steps its primes with a sieve worker of its
// own (modulus record, powers table, accumulators, rounding scope) over
// the shared read-only tables, keeping every hit in the block in the
// order the step reports it.  The main thread merges the stepped blocks
// strictly in prime order into the found-factor handler, so the handler
// sees the very sequence of hits a one-thread run gives it: the factors
// file, the screen and the eliminated bits are those of one thread (a hit
// on a term that an earlier prime removed is passed over there as always).
//
// The event machinery stays on the main thread and acts only between
// merged blocks, with the first prime not yet merged: every prime below
// it is finished and merged, so a save or a stop records exactly the
// primes whose factors are on file.  A stop by a signal ends the process
// there; the blocks in flight are abandoned and sieved again on resume.
// The generator's count of delivered primes runs ahead of the merge; the
// reports see the count of merged primes instead, so rates count the
// primes of all threads that are done.  Signals are blocked in the
// workers, so their handler always runs on the main thread.
#include <pthread.h>

#include <cmath>
#include <csignal>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/engine_internal.h"
#include "factors/factors.h"
#include "primes/primes.h"
#include "progress/progress.h"
#include "run/settings.h"
#include "support/support.h"
#include "support/tuning.h"
#include "terms/term_table.h"

namespace {

struct sieve_thread_record {
    prime_block_ring* ring;
    sieve_worker_record worker;
    lane_group_record group;   // its lane-walk primes, a group at a time
    uint32_t slice_rows;       // rows of each slice of a group's walk
    prime_block_record* block; // the block being stepped, which takes the hits
    std::thread thread;
};

struct threaded_run_record {
    prime_block_ring ring;
    // The main thread's: the found-factor handler verifies merged hits.
    rounding_scope_record rounding;
    uint32_t primes_done_at_start;
    uint32_t merged_primes;
    uint64_t direct_walk_limit; // primes above it take the lane walk
};

// A worker's hit handler: the hit waits in the block for the merge.
void hold_hit(void* context, uint32_t j, int s, uint64_t p) {
    hold_block_hit(static_cast<sieve_thread_record*>(context)->block, j, s, p);
}

// Steps the primes of the block taken: runs of consecutive lane-walk
// primes by groups, every other prime alone; the hits of each group are
// put back in prime order, so the block holds the hits of one-prime steps.
void step_block(sieve_thread_record* t) {
    prime_block_record* block = t->block;
    const uint64_t* primes = block->primes;
    uint32_t i = 0;
    while (i < block->count) {
        uint32_t n = 0;
        while (n < t->group.capacity && i + n < block->count && joins_lane_group(primes[i + n]))
            n++;
        if (n < 2) {
            run_step(&t->worker, primes[i++]);
            continue;
        }
        const uint32_t first_hit = block->hit_count;
        walk_lane_group(&t->group, primes + i, n, t->slice_rows);
        order_block_hits(block, first_hit);
        i += n;
    }
}

// Body of a sieve thread: blocks until the ring closes.
void step_blocks(sieve_thread_record* t) {
    open_rounding_scope(&t->worker.rounding);
    while ((t->block = take_block(t->ring)) != nullptr) {
        step_block(t);
        finish_block(t->ring, t->block);
    }
    close_rounding_scope(&t->worker.rounding);
}

// The first prime not merged: the first of the oldest block in flight or,
// with none in flight, of the block being filled.  False when that block
// is still empty (the next prime delivered is the first not merged).
bool first_unmerged_prime(const threaded_run_record* run, uint64_t* p) {
    const prime_block_ring* ring = &run->ring;
    const prime_block_record* oldest = &ring->blocks[ring->merged % ring->slot_count];
    if (oldest->count == 0) return false;
    *p = oldest->primes[0];
    return true;
}

// Pending events at a merged-block boundary, p the first prime not merged,
// under the main thread's own floating-point state as in the one-thread run.
void act_on_events(threaded_run_record* run, uint64_t p) {
    close_rounding_scope(&run->rounding);
    const uint32_t delivered = primes_done;
    primes_done = run->primes_done_at_start + run->merged_primes;
    process_events(p);
    primes_done = delivered;
    open_rounding_scope(&run->rounding);
}

// Merges the oldest block (stepped) and lets pending events act after it.
void merge_block(threaded_run_record* run, const prime_block_record* block) {
    // Every earlier block is merged: the factors on file are those of the
    // primes before this block, as at any other fatal error between primes.
    if (block->failed_bytes != 0) allocation_failed(block->failed_bytes, "hits of a block");
    for (uint32_t i = 0; i < block->hit_count; i++) {
        const block_hit& h = block->hits[i];
        record_sieve_hit(h.j, h.s, h.p);
    }
    run->merged_primes += block->count;
    release_oldest_block(&run->ring);
    uint64_t p;
    if (event_pending && first_unmerged_prime(run, &p)) act_on_events(run, p);
}

// Merges the stepped blocks in order, first waiting for the oldest when
// wait is true.
void merge_stepped_blocks(threaded_run_record* run, bool wait) {
    const prime_block_record* block;
    while ((block = oldest_stepped_block(&run->ring, wait)) != nullptr) {
        merge_block(run, block);
        wait = false;
    }
}

// The generator's callback of the main thread: p joins the block being
// filled; a full block is handed out and whatever is stepped is merged,
// waiting for the oldest block when every slot is in flight.
void fill_block(void* context, uint64_t p) {
    threaded_run_record* run = static_cast<threaded_run_record*>(context);
    prime_block_ring* ring = &run->ring;
    if (event_pending) {
        uint64_t first = p;
        first_unmerged_prime(run, &first);
        act_on_events(run, first);
    }
    // The run's phase rises here, before a worker sees the prime: the
    // worker's step then finds it raised and leaves it alone.
    if (run_phase != phase_lane_walk && p > run->direct_walk_limit) run_phase = phase_lane_walk;
    prime_block_record* block = filling_block(ring);
    block->primes[block->count++] = p;
    if (block->count < ring->block_primes) return;
    hand_out_block(ring);
    merge_stepped_blocks(run, ring_full(ring));
}

void poll_timers_after_block(void*) {
    poll_timers();
}

// Starts the workers with every asynchronous signal blocked (they inherit
// the mask), so a signal sent to the process always reaches the main
// thread, whatever signals the event machinery handles; the faults a
// worker itself raises stay unblocked.  The main thread's own mask is put
// back afterwards.
void start_sieve_threads(std::vector<sieve_thread_record>& threads) {
    sigset_t blocked, previous;
    sigfillset(&blocked);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT})
        sigdelset(&blocked, fault);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    try {
        for (sieve_thread_record& t : threads)
            t.thread = std::thread(step_blocks, &t);
    } catch (const std::system_error&) {
        fatal("Could not start %u sieve threads.", static_cast<uint32_t>(threads.size()));
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

} // namespace

void run_threaded_sieve(const code_path_record* path, const sieve_tables_record* tables,
                        uint32_t threads, uint64_t pmin, uint64_t pmax) {
    threaded_run_record run;
    const uint64_t entries = uint64_t{terms.entry_count[0]} * (terms.term_count[0] != 0) +
                             uint64_t{terms.entry_count[1]} * (terms.term_count[1] != 0);
    // About (pmax - pmin) / ln pmax primes in the range.
    const double range_primes =
        static_cast<double>(pmax - pmin) / std::log(static_cast<double>(pmax));
    open_block_ring(&run.ring, threads * blocks_per_thread,
                    choose_block_primes(entries, static_cast<uint64_t>(range_primes), threads));
    run.rounding = rounding_scope_record{0, 0};
    run.primes_done_at_start = primes_done;
    run.merged_primes = 0;
    run.direct_walk_limit = settings.nmax / 2;

    const uint32_t group_capacity = lane_group_capacity(tables, path);
    const uint32_t row_bytes = 8 * path->lanes;
    const uint32_t slice_rows = lane_slice_bytes < row_bytes ? 1 : lane_slice_bytes / row_bytes;
    std::vector<sieve_thread_record> workers(threads);
    for (sieve_thread_record& t : workers) {
        t.ring = &run.ring;
        t.block = nullptr;
        open_sieve_worker(&t.worker, path, tables, hold_hit, &t);
        t.worker.prefetch = settings.prefetch_choice == prefetch_always;
        open_lane_group(&t.group, &t.worker, group_capacity);
        t.slice_rows = slice_rows;
    }
    start_sieve_threads(workers);

    // Events act between merged blocks, not at the generator's primes.
    prime_consumer_record consumer = plain_prime_consumer(fill_block, &run);
    consumer.on_block = poll_timers_after_block;
    open_rounding_scope(&run.rounding);
    run_primes(pmin, pmax, &consumer);
    if (filling_block(&run.ring)->count != 0) hand_out_block(&run.ring);
    while (run.ring.merged != run.ring.handed_out)
        merge_stepped_blocks(&run, true);
    close_rounding_scope(&run.rounding);

    close_block_ring(&run.ring);
    for (sieve_thread_record& t : workers) {
        t.thread.join();
        close_lane_group(&t.group);
        close_sieve_worker(&t.worker);
    }
    release_block_ring(&run.ring);
}
