// Lane walk of a group of primes against the one-prime step: for every
// path of the build (and the portable records), term tables of several
// shapes and slices from one row to the whole sign, a group walk followed
// by the block's ordering of hits gives the very sequence of hits that
// stepping the same primes one by one gives (entry, sign and prime, in
// order), and that sequence is not empty in either sign.  Also the
// block's record of hits it could not hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/engine_fixture.h"
#include "common/reference_math.h"
#include "common/test_util.h"
#include "run/settings.h"
#include "terms/term_table.h"

namespace {

// Sorted distinct exponents: count of them drawn from [lo, hi].
std::vector<uint32_t> exponent_set(std::mt19937& rng, uint32_t count, uint32_t lo, uint32_t hi) {
    std::vector<uint32_t> all;
    for (uint32_t n = lo; n <= hi; n++)
        all.push_back(n);
    std::shuffle(all.begin(), all.end(), rng);
    all.resize(count);
    std::sort(all.begin(), all.end());
    return all;
}

void hold_hit(void* context, uint32_t j, int s, uint64_t p) {
    hold_block_hit(static_cast<prime_block_record*>(context), j, s, p);
}

std::vector<std::string> hit_list(const prime_block_record* block) {
    std::vector<std::string> list;
    for (uint32_t i = 0; i < block->hit_count; i++) {
        const block_hit& h = block->hits[i];
        list.push_back(std::to_string(h.p) + (h.s == 0 ? " -" : " +") + std::to_string(h.j));
    }
    return list;
}

struct group_case {
    const char* name;
    uint32_t base;
    std::vector<uint32_t> woodall, cullen;
};

TEST(lane_walk_group, equals_the_one_prime_walk_hit_for_hit) {
    install_fatal_throw();
    std::mt19937 rng(4417);
    const std::vector<group_case> cases = {
        {"base 2, both signs", 2, exponent_set(rng, 900, 2, 2400), exponent_set(rng, 700, 2, 2400)},
        {"base 3, Cullen only", 3, {}, exponent_set(rng, 1300, 10, 3000)},
        {"base 10, few Woodall", 10, exponent_set(rng, 20, 100, 2000),
         exponent_set(rng, 800, 2, 2000)},
    };
    const std::vector<path_case> paths = all_paths();
    for (const group_case& c : cases) {
        load_term_table(c.base, c.woodall, c.cullen);
        // Lane-walk primes just above nmax/2, where hits are frequent, and
        // a few far above.
        std::vector<uint64_t> primes;
        for (uint64_t p : odd_primes(settings.nmax / 2 + 1, settings.nmax / 2 + 6000))
            primes.push_back(p);
        for (uint64_t p : {1000003ull, 2147483629ull, 2147483647ull})
            primes.push_back(p);
        for (const path_case& pc : paths) {
            if (!pc.path->available()) continue;
            for (int prefetch : {-1, 1}) {
                SCOPED_TRACE(std::string(c.name) + ", " + pc.name +
                             (prefetch > 0 ? ", prefetch" : ""));
                settings.prefetch_choice = prefetch;
                prime_block_ring ring;
                open_block_ring(&ring, 1, 1);
                prime_block_record* block = &ring.blocks[0];
                engine_run run;
                open_engine_run(&run, pc.path, hold_hit, block);
                for (uint64_t p : primes)
                    step_engine_run(&run, p);
                const std::vector<std::string> expected = hit_list(block);
                bool signs_hit[2] = {false, false};
                for (uint32_t i = 0; i < block->hit_count; i++)
                    signs_hit[block->hits[i].s] = true;
                EXPECT_TRUE(signs_hit[1]);
                EXPECT_TRUE(signs_hit[0] || c.woodall.empty());

                const uint32_t capacity = 5;
                lane_group_record group;
                open_lane_group(&group, &run.worker, capacity);
                for (uint32_t slice_rows : {1u, 2u, 7u, 1u << 30}) {
                    SCOPED_TRACE("slice of " + std::to_string(slice_rows) + " rows");
                    block->hit_count = 0;
                    open_rounding_scope(&run.worker.rounding);
                    // Groups of every size up to the capacity.
                    for (size_t i = 0, n = 1; i < primes.size(); i += n, n = n % capacity + 1) {
                        const uint32_t count =
                            static_cast<uint32_t>(std::min(n, primes.size() - i));
                        const uint32_t first = block->hit_count;
                        walk_lane_group(&group, primes.data() + i, count, slice_rows);
                        order_block_hits(block, first);
                    }
                    close_rounding_scope(&run.worker.rounding);
                    EXPECT_EQ(hit_list(block), expected);
                }
                close_lane_group(&group);
                close_engine_run(&run);
                release_block_ring(&ring);
            }
        }
    }
    reset_settings();
}

// A block whose hits cannot grow keeps the hits it holds, takes no more
// and records the bytes it asked for (the worker thread never ends the
// run itself; the main thread reports the failure at the merge).
TEST(lane_walk_group, block_hits_that_cannot_grow_are_recorded_not_fatal) {
    prime_block_ring ring;
    open_block_ring(&ring, 1, 1);
    prime_block_record* block = &ring.blocks[0];
    hold_block_hit(block, 7, 1, 1000003);
    EXPECT_EQ(block->failed_bytes, 0u);
    // A capacity whose doubling passes the largest block: the growth fails
    // without asking the heap, whatever the buffer really holds.
    const uint32_t real_capacity = block->hit_capacity;
    block->hit_capacity = block->hit_count = 1u << 28;
    hold_block_hit(block, 8, 0, 1000033);
    EXPECT_EQ(block->failed_bytes, (uint64_t{1} << 29) * sizeof(block_hit));
    EXPECT_EQ(block->hit_count, 1u << 28);
    hold_block_hit(block, 9, 0, 1000037);
    EXPECT_EQ(block->hit_count, 1u << 28);
    block->hit_capacity = real_capacity;
    block->hit_count = 1;
    EXPECT_EQ(block->hits[0].j, 7u);
    release_block_ring(&ring);
}

} // namespace
