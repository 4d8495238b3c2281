// The large-prime program's prime source against the program's own
// generator below 2^31 (ranges that start and end on primes and composites,
// and the top of the 31-bit range), against trial division on windows
// near 2^32 and 10^12, and against a Miller-Rabin test on a window at the
// top of its range, below 2^62 (trial division there would take hours).
// Also the hooks: primes_done counts every prime, a pending event is
// processed before the prime that follows it, and the timers are polled
// after a block, through the event machinery's consumer.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/reference_math.h"
#include "common/test_util.h"
#include "primes/primes.h"
#include "progress/progress.h"
#include "run/settings.h"
#include "support/support.h"

namespace {

std::vector<uint64_t> delivered;

// A timer deadline that never comes.
constexpr uint64_t never = ~uint64_t{0};

void collect(void*, uint64_t p) {
    delivered.push_back(p);
}

std::vector<uint64_t> from_primesieve(uint64_t lo, uint64_t hi) {
    delivered.clear();
    const prime_consumer_record consumer = plain_prime_consumer(collect, nullptr);
    sieve_primes_large(lo, hi, &consumer);
    return delivered;
}

std::vector<uint64_t> from_generator(uint64_t lo, uint64_t hi) {
    delivered.clear();
    const prime_consumer_record consumer = plain_prime_consumer(collect, nullptr);
    init_prime_sieve(hi, 0);
    sieve_primes(lo, hi, &consumer);
    free_prime_sieve();
    return delivered;
}

class PrimesieveSource : public ::testing::Test {
  protected:
    void SetUp() override {
        install_fatal_throw();
        reset_settings();
        // No timer may fire a report or a save during these runs.
        next_report_time = next_save_time = never;
    }
};

} // namespace

TEST_F(PrimesieveSource, MatchesTheGeneratorBelow2To31) {
    const uint64_t ranges[][2] = {{3, 3},
                                  {3, 100000},
                                  {4, 9},
                                  {7, 11},
                                  {1000, 1000},
                                  {65521, 65537},
                                  {999999000, 1000001000},
                                  {2147000000, 2147483647}};
    for (const auto& r : ranges)
        EXPECT_EQ(from_primesieve(r[0], r[1]), from_generator(r[0], r[1]))
            << r[0] << " .. " << r[1];
}

TEST_F(PrimesieveSource, WindowsHighInTheRangeHoldExactlyThePrimes) {
    struct window {
        uint64_t lo, hi;
        bool (*test)(uint64_t);
    };
    const window windows[] = {
        {4294965000ull, 4294969000ull, is_prime},              // across 2^32
        {999999990000ull, 1000000010000ull, is_prime},         // across 10^12
        {(1ull << 62) - 20000, (1ull << 62) - 1, is_prime_64}, // the top
    };
    for (const window& w : windows) {
        std::vector<uint64_t> want;
        for (uint64_t n = w.lo | 1; n <= w.hi; n += 2)
            if (w.test(n)) want.push_back(n);
        EXPECT_EQ(from_primesieve(w.lo, w.hi), want) << w.lo << " .. " << w.hi;
    }
    // The largest prime below 2^62 ends the top window.
    EXPECT_EQ(from_primesieve((1ull << 62) - 100, (1ull << 62) - 1).back(), (1ull << 62) - 57);
}

namespace {
// The report time each prime saw when it reached the callback.
std::vector<uint64_t> report_times;
void record_report_time(void*, uint64_t) {
    report_times.push_back(next_report_time);
}
} // namespace

TEST_F(PrimesieveSource, CountsPrimesHandlesEventsFirstAndPollsTheTimers) {
    const uint32_t before = primes_done;
    const std::vector<uint64_t> got = from_primesieve(1000000, 3000000);
    EXPECT_EQ(primes_done - before, static_cast<uint32_t>(got.size()));

    // "Report soon" pending: handled before the first prime reaches the
    // callback (the report time moves to now); the poll after the block
    // then finds that time passed and raises the report itself.
    run_phase = 3;
    raise_event(event_report_soon);
    report_times.clear();
    const prime_consumer_record consumer = event_prime_consumer(record_report_time, nullptr);
    sieve_primes_large(101, 200, &consumer);
    ASSERT_FALSE(report_times.empty());
    EXPECT_NE(report_times.front(), never);
    EXPECT_EQ(take_event(event_report), 1);
    reset_events();
}
