// Bitmaps: the sentinel word after the data words, ranges of bits set
// within one word, across neighbouring words and across many, and the
// set-bit scans compared with a bit-by-bit scan.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "primes/primes.h"
#include "common/test_util.h"

namespace {

// Lowest set bit at or above i, one bit at a time (the sentinel included).
uint32_t slow_next_set_bit(const uint32_t* map, uint32_t i) {
    while (!test_bit(map, i))
        ++i;
    return i;
}

TEST(Bitmap, SentinelFollowsTheZeroedDataWords) {
    uint32_t* empty = alloc_bitmap(0, "test bitmap");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], 0xFFFFFFFFu);
    EXPECT_EQ(first_set_bit(empty), 0u);
    std::free(empty);

    uint32_t* map = alloc_bitmap(33, "test bitmap");
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map[0], 0u);
    EXPECT_EQ(map[1], 0u);
    EXPECT_EQ(map[2], 0xFFFFFFFFu);
    EXPECT_EQ(first_set_bit(map), 64u);
    EXPECT_EQ(next_set_bit(map, 40), 64u);
    std::free(map);

    // A whole number of words: the sentinel comes straight after them.
    uint32_t* full = alloc_bitmap(64, nullptr);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(first_set_bit(full), 64u);
    std::free(full);
}

TEST(Bitmap, SetBitRangeSetsExactlyTheRange) {
    struct range_case {
        uint32_t first, last;
    };
    const range_case cases[] = {
        {0, 0},  {5, 5},   {3, 7},   {0, 31},  {31, 31},  {31, 32}, {30, 33},
        {0, 32}, {32, 63}, {5, 100}, {0, 159}, {63, 128}, {1, 158}, {64, 64},
    };
    constexpr uint32_t bits = 160;
    for (const range_case& c : cases) {
        uint32_t* map = alloc_bitmap(bits, "test bitmap");
        set_bit_range(map, c.first, c.last);
        for (uint32_t i = 0; i < bits; ++i)
            ASSERT_EQ(test_bit(map, i), i >= c.first && i <= c.last)
                << "range " << c.first << ".." << c.last << " bit " << i;
        EXPECT_EQ(map[bits / 32], 0xFFFFFFFFu) << "sentinel of " << c.first << ".." << c.last;
        EXPECT_EQ(first_set_bit(map), c.first);
        EXPECT_EQ(next_set_bit(map, c.last + 1), bits);
        std::free(map);
    }
}

TEST(Bitmap, ScansAgreeWithABitByBitScan) {
    constexpr uint32_t bits = 300;
    uint32_t* map = alloc_bitmap(bits, "test bitmap");
    // Set bits at word edges, alone and in runs, with empty words between.
    const uint32_t set[] = {0, 1, 31, 32, 33, 95, 96, 160, 191, 192, 255, 299};
    for (uint32_t i : set)
        set_bit(map, i);
    EXPECT_EQ(first_set_bit(map), 0u);
    for (uint32_t i = 0; i <= 320; ++i)
        ASSERT_EQ(next_set_bit(map, i), slow_next_set_bit(map, i)) << "from " << i;
    clear_bit(map, 0);
    clear_bit(map, 1);
    EXPECT_EQ(first_set_bit(map), 31u);
    std::free(map);
}

} // namespace
