// Lane walk of a group of primes slice by slice, for the sieve threads.
//
// The lane walk of one prime streams every lane row of the term table
// (8 bytes an entry) once.  On a table of a few hundred thousand entries
// the rows no longer fit a core's L2 cache, so every prime reads them
// again from the shared L3 cache, and with every core doing so the cores
// slow each other down.  A sieve thread instead walks a group of
// consecutive primes of its block together: each prime of the group has a
// sieve worker of its own (modulus record, powers table, accumulators),
// all prepared first; then the rows of each sign are walked in slices
// from the top down, every prime walking a slice before any prime walks
// the next one, so each slice comes from L3 once per group and from L2
// for the other primes.
//
// The pieces are the one-prime lane walk's (prepare, start of a sign, rows
// from a row down to another), so every prime reports the hits of its
// one-prime walk in the same order; only the hits of different primes
// interleave, a slice at a time.  The signs are walked one after the other
// for the whole group, so a stable ordering by prime alone, which keeps
// each prime's own sequence, gives the hits of one-prime steps.
#include <cstring>

#include "engine/engine_internal.h"
#include "run/settings.h"
#include "support/support.h"
#include "terms/term_table.h"

uint32_t lane_group_capacity(const sieve_tables_record* tables, const code_path_record* path) {
    const uint64_t fit = lane_group_table_bytes / sieve_worker_table_bytes(tables, path);
    if (fit < 2) return 0;
    return fit < lane_group_primes ? static_cast<uint32_t>(fit) : lane_group_primes;
}

void open_lane_group(lane_group_record* group, const sieve_worker_record* like, uint32_t capacity) {
    group->capacity = capacity;
    group->workers = nullptr;
    if (capacity == 0) return;
    group->workers = static_cast<sieve_worker_record*>(aligned_alloc_or_exit(
        cache_line_bytes, uint64_t{capacity} * sizeof(sieve_worker_record), "lane group"));
    for (uint32_t g = 0; g < capacity; g++) {
        sieve_worker_record* w = &group->workers[g];
        open_sieve_worker(w, like->path, like->tables, like->on_hit, like->hit_context);
        w->prefetch = like->prefetch;
    }
}

void close_lane_group(lane_group_record* group) {
    for (uint32_t g = 0; g < group->capacity; g++)
        close_sieve_worker(&group->workers[g]);
    aligned_release(group->workers);
    group->workers = nullptr;
    group->capacity = 0;
}

bool joins_lane_group(uint64_t p) {
    return p > settings.nmax / 2 && p < lane_group_prime_bound && terms.base % p != 0;
}

void walk_lane_group(lane_group_record* group, const uint64_t* primes, uint32_t count,
                     uint32_t slice_rows) {
    KV_ASSERT(count >= 1 && count <= group->capacity && slice_rows >= 1);
    sieve_worker_record* workers = group->workers;
    // One start record per prime: the group's capacity is small.
    lane_start_record starts[lane_group_primes];
    enter_lane_walk_phase();
    for (uint32_t g = 0; g < count; g++) {
        KV_ASSERT(joins_lane_group(primes[g]));
        prepare_lane_walk(&workers[g], primes[g], &starts[g]);
    }
    for (int s = 0; s < 2; s++) {
        if (terms.term_count[s] == 0) continue;
        int32_t top = -1;
        for (uint32_t g = 0; g < count; g++)
            top = start_lane_sign(&workers[g], &starts[g], s);
        // Every prime of the group stands on the same row: the rows are shared.
        while (top > 0) {
            const uint32_t high = static_cast<uint32_t>(top);
            const uint32_t low = high > slice_rows ? high - slice_rows : 0;
            for (uint32_t g = 0; g < count; g++)
                walk_lane_rows(&workers[g], s, high, low);
            top = static_cast<int32_t>(low);
        }
    }
}
