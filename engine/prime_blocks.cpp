// Blocks of primes for the sieve threads: a ring of slot_count blocks
// through which the main thread hands out consecutive primes and takes the
// workers' hits back in prime order.
//
// Block k (a sequence number) lives in slot k mod slot_count.  The main
// thread fills block handed_out, hands it out, and merges block merged
// once it is stepped; workers take blocks in the order they were handed
// out.  One lock guards the counters shared with the workers and the
// stepped flags; the primes and hits of a block belong to the main thread
// while it is filled or merged and to one worker in between, the lock's
// hand-over ordering the two.  A block's work (block_entry_primes) is
// large beside the lock and the wake-ups, so one lock for the ring is
// contended only at those hand-overs.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "engine/engine_internal.h"
#include "support/support.h"
#include "support/tuning.h"

// Hits a block holds before it first grows its list: a block of large
// primes has none at all, so the list starts small.
static constexpr uint32_t initial_hit_capacity = 16;

uint32_t choose_block_primes(uint64_t entries, uint64_t range_primes, uint32_t threads) {
    uint64_t primes = block_entry_primes / (entries == 0 ? 1 : entries);
    const uint64_t share = range_primes / (uint64_t{threads} * range_blocks_per_thread);
    if (share < primes) primes = share;
    if (primes < block_primes_min) return block_primes_min;
    if (primes > block_primes_max) return block_primes_max;
    return static_cast<uint32_t>(primes);
}

void open_block_ring(prime_block_ring* ring, uint32_t slot_count, uint32_t block_primes) {
    ring->slot_count = slot_count;
    ring->block_primes = block_primes;
    ring->blocks = static_cast<prime_block_record*>(
        alloc_or_exit(uint64_t{slot_count} * sizeof(prime_block_record), "blocks of primes"));
    for (uint32_t i = 0; i < slot_count; i++) {
        prime_block_record* b = &ring->blocks[i];
        b->primes =
            static_cast<uint64_t*>(alloc_or_exit(uint64_t{block_primes} * 8, "primes of a block"));
        b->count = 0;
        b->hits = static_cast<block_hit*>(
            alloc_or_exit(initial_hit_capacity * sizeof(block_hit), "hits of a block"));
        b->hit_count = 0;
        b->hit_capacity = initial_hit_capacity;
        b->failed_bytes = 0;
        b->stepped = false;
    }
    ring->handed_out = 0;
    ring->taken = 0;
    ring->merged = 0;
    ring->closing = false;
}

prime_block_record* filling_block(prime_block_ring* ring) {
    KV_ASSERT(!ring_full(ring));
    return &ring->blocks[ring->handed_out % ring->slot_count];
}

void hand_out_block(prime_block_ring* ring) {
    {
        std::lock_guard<std::mutex> hold(ring->lock);
        ring->handed_out++;
    }
    ring->work_ready.notify_one();
}

bool ring_full(const prime_block_ring* ring) {
    return ring->handed_out - ring->merged == ring->slot_count;
}

prime_block_record* oldest_stepped_block(prime_block_ring* ring, bool wait) {
    if (ring->merged == ring->handed_out) return nullptr;
    prime_block_record* oldest = &ring->blocks[ring->merged % ring->slot_count];
    std::unique_lock<std::mutex> hold(ring->lock);
    if (wait) ring->block_stepped.wait(hold, [oldest] { return oldest->stepped; });
    return oldest->stepped ? oldest : nullptr;
}

void release_oldest_block(prime_block_ring* ring) {
    prime_block_record* oldest = &ring->blocks[ring->merged % ring->slot_count];
    oldest->count = 0;
    oldest->hit_count = 0;
    oldest->failed_bytes = 0;
    {
        std::lock_guard<std::mutex> hold(ring->lock);
        oldest->stepped = false;
    }
    ring->merged++;
}

prime_block_record* take_block(prime_block_ring* ring) {
    std::unique_lock<std::mutex> hold(ring->lock);
    ring->work_ready.wait(hold, [ring] { return ring->taken < ring->handed_out || ring->closing; });
    if (ring->taken == ring->handed_out) return nullptr;
    return &ring->blocks[ring->taken++ % ring->slot_count];
}

void finish_block(prime_block_ring* ring, prime_block_record* block) {
    {
        std::lock_guard<std::mutex> hold(ring->lock);
        block->stepped = true;
    }
    // Only the main thread waits on it, and only for the oldest block; a
    // wake-up for a younger one costs it one look at a flag.
    ring->block_stepped.notify_one();
}

void hold_block_hit(prime_block_record* block, uint32_t j, int s, uint64_t p) {
    if (block->failed_bytes != 0) return;
    if (block->hit_count == block->hit_capacity) {
        // Not an allocation that exits: only the main thread ends the run.
        const uint64_t bytes = uint64_t{block->hit_capacity} * 2 * sizeof(block_hit);
        void* grown = bytes <= max_block_bytes && bytes <= SIZE_MAX
                          ? std::realloc(block->hits, static_cast<size_t>(bytes))
                          : nullptr;
        if (grown == nullptr) {
            block->failed_bytes = bytes;
            return;
        }
        block->hits = static_cast<block_hit*>(grown);
        block->hit_capacity *= 2;
    }
    block->hits[block->hit_count++] = block_hit{p, j, s};
}

void order_block_hits(prime_block_record* block, uint32_t first) {
    std::stable_sort(block->hits + first, block->hits + block->hit_count,
                     [](const block_hit& x, const block_hit& y) { return x.p < y.p; });
}

void close_block_ring(prime_block_ring* ring) {
    {
        std::lock_guard<std::mutex> hold(ring->lock);
        ring->closing = true;
    }
    ring->work_ready.notify_all();
}

void release_block_ring(prime_block_ring* ring) {
    for (uint32_t i = 0; i < ring->slot_count; i++) {
        std::free(ring->blocks[i].primes);
        std::free(ring->blocks[i].hits);
    }
    std::free(ring->blocks);
    ring->blocks = nullptr;
}
