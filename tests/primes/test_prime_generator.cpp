// The prime generator against an independent sieve over the same range:
// small ranges around the base-prime table and the first segment, ranges
// that start and end on primes and on composites, many segments, the top of
// the 31-bit range, successive runs in one process, and the segment size
// chosen once from the L2 cache.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "primes/primes.h"
#include "run/settings.h"
#include "support/support.h"
#include "common/test_util.h"

namespace {

std::vector<uint64_t> delivered;

void collect(void*, uint64_t p) {
    delivered.push_back(p);
}

// The odd primes lo <= p <= hi: odd numbers of the range crossed out by
// every prime up to sqrt(hi), those found by trial division.
std::vector<uint64_t> reference_primes(uint64_t lo, uint64_t hi) {
    std::vector<uint64_t> small;
    for (uint64_t q = 2; q * q <= hi; ++q) {
        bool prime = true;
        for (uint64_t d : small) {
            if (d * d > q) break;
            if (q % d == 0) {
                prime = false;
                break;
            }
        }
        if (prime) small.push_back(q);
    }
    std::vector<char> composite(static_cast<size_t>(hi - lo + 1), 0);
    for (uint64_t q : small) {
        uint64_t m = (lo + q - 1) / q * q;
        if (m < q * q) m = q * q;
        for (; m <= hi; m += q)
            composite[static_cast<size_t>(m - lo)] = 1;
    }
    std::vector<uint64_t> primes;
    for (uint64_t n = lo < 3 ? 3 : lo; n <= hi; ++n)
        if ((n & 1) != 0 && !composite[static_cast<size_t>(n - lo)]) primes.push_back(n);
    return primes;
}

// One generator cycle with the given limit, as the run and the new-sieve
// builder go through it.
std::vector<uint64_t> generate(uint64_t limit, uint64_t lo, uint64_t hi) {
    delivered.clear();
    init_prime_sieve(limit, settings.verbose);
    const prime_consumer_record consumer = plain_prime_consumer(collect, nullptr);
    sieve_primes(lo, hi, &consumer);
    free_prime_sieve();
    return delivered;
}

// First index where two prime lists differ, or the shorter length.
std::string first_difference(const std::vector<uint64_t>& got, const std::vector<uint64_t>& want) {
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    std::string text = "at index " + std::to_string(i) + ": got ";
    text += i < got.size() ? std::to_string(got[i]) : "end";
    text += ", want ";
    text += i < want.size() ? std::to_string(want[i]) : "end";
    return text;
}

class PrimeGenerator : public ::testing::Test {
  protected:
    void SetUp() override {
        install_fatal_throw();
        reset_settings();
        saved_l2 = l2_cache_kb;
        // The smallest segment (65536 bits), so that moderate ranges cross
        // many segment boundaries.
        l2_cache_kb = 8;
        reset_prime_sieve_size();
    }
    void TearDown() override {
        l2_cache_kb = saved_l2;
        reset_prime_sieve_size();
    }
    uint32_t saved_l2 = 0;
};

TEST_F(PrimeGenerator, SmallRangesMatchTheReference) {
    struct range_case {
        uint64_t limit, lo, hi;
    };
    const range_case cases[] = {
        {10, 3, 10},                        // 3 from the table, 5 and 7 from the first segment
        {10, 0, 10},                        // 2 is never delivered
        {100, 2, 100},         {100, 1, 2}, // nothing at all
        {2000, 1000, 2000},                 // even ends, composite both
        {2000, 997, 1009},                  // prime ends
        {2000, 998, 1008},                  // composite ends inside a prime pair
        {1000000, 100, 500},                // inside the base-prime table only (primes below 1001)
        {1000000, 3, 997},                  // ends on the largest base prime
        {1000000, 997, 1100},               // starts on it, continues in the first segment
        {1000000, 1001, 1013},              // starts just past the table
        {10000000, 3, 1000},                // limit far above the range
    };
    for (const range_case& c : cases) {
        std::vector<uint64_t> got = generate(c.limit, c.lo, c.hi);
        std::vector<uint64_t> want = reference_primes(c.lo, c.hi);
        EXPECT_EQ(got, want) << "range " << c.lo << ".." << c.hi << " limit " << c.limit;
    }
    EXPECT_EQ(generate(10, 3, 10), (std::vector<uint64_t>{3, 5, 7}));
}

TEST_F(PrimeGenerator, LongRangesMatchTheReference) {
    struct range_case {
        uint64_t lo, hi;
    };
    const range_case cases[] = {
        {500, 5000000},           // from inside the table across ~40 segments
        {2147000000, 2147483647}, // the top of the range; 2^31 - 1 is prime
        {2147000001, 2147483646},
        {131072, 131072 + 2 * 65536}, // segment edges on round numbers
    };
    for (const range_case& c : cases) {
        std::vector<uint64_t> got = generate(c.hi, c.lo, c.hi);
        std::vector<uint64_t> want = reference_primes(c.lo, c.hi);
        ASSERT_EQ(got.size(), want.size()) << "range " << c.lo << ".." << c.hi;
        EXPECT_TRUE(got == want) << "range " << c.lo << ".." << c.hi << " "
                                 << first_difference(got, want);
    }
}

TEST_F(PrimeGenerator, CountAndSumAboveOneBillion) {
    const uint64_t lo = 1000000000, hi = 1010000000;
    std::vector<uint64_t> got = generate(hi, lo, hi);
    std::vector<uint64_t> want = reference_primes(lo, hi);
    uint64_t got_sum = 0, want_sum = 0;
    for (uint64_t p : got)
        got_sum += p;
    for (uint64_t p : want)
        want_sum += p;
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(got_sum, want_sum);
    EXPECT_TRUE(got == want) << first_difference(got, want);
}

TEST_F(PrimeGenerator, SuccessiveRunsInOneProcessStartAfresh) {
    // As a work file with several ranges: a high range, a lower one with a
    // smaller table, then the first again.
    const uint64_t a_lo = 50000000, a_hi = 50400000;
    const uint64_t b_lo = 70000, b_hi = 900000;
    std::vector<uint64_t> a = reference_primes(a_lo, a_hi);
    std::vector<uint64_t> b = reference_primes(b_lo, b_hi);
    EXPECT_TRUE(generate(a_hi, a_lo, a_hi) == a);
    EXPECT_TRUE(generate(b_hi, b_lo, b_hi) == b);
    EXPECT_TRUE(generate(a_hi, a_lo, a_hi) == a);
}

TEST_F(PrimeGenerator, PrimesDoneCountsEveryDeliveredPrime) {
    uint32_t before = primes_done;
    std::vector<uint64_t> got = generate(1000000, 500, 1000000);
    EXPECT_EQ(primes_done - before, static_cast<uint32_t>(got.size()));
}

TEST_F(PrimeGenerator, SegmentSizeFollowsL2OnceAndIsReportedOnce) {
    struct size_case {
        uint32_t l2_kb;
        uint32_t segment_bits;
        const char* line;
    };
    const size_case cases[] = {
        {512, 2097152, "Using 256Kb for the Sieve of Eratosthenes bitmap.\n"},
        {8192, 16777216, "Using 2048Kb for the Sieve of Eratosthenes bitmap.\n"},
        {8, 65536, "Using 8Kb for the Sieve of Eratosthenes bitmap.\n"},
        {1, 65536, "Using 8Kb for the Sieve of Eratosthenes bitmap.\n"},
    };
    settings.verbose = 1;
    for (const size_case& c : cases) {
        reset_prime_sieve_size();
        l2_cache_kb = c.l2_kb;
        testing::internal::CaptureStdout();
        std::vector<uint64_t> first = generate(1000, 3, 1000);
        // A second cycle, even with another L2 size, keeps the size silently.
        l2_cache_kb = 64;
        std::vector<uint64_t> second = generate(100000, 99000, 100000);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, c.line) << "L2 " << c.l2_kb;
        EXPECT_EQ(prime_sieve.segment_bits, c.segment_bits) << "L2 " << c.l2_kb;
        EXPECT_EQ(first, reference_primes(3, 1000));
        EXPECT_EQ(second, reference_primes(99000, 100000));
    }

    settings.verbose = 0;
    reset_prime_sieve_size();
    testing::internal::CaptureStdout();
    generate(1000, 3, 1000);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The consumer's own calls between primes: a flag raised while a prime is
// handled brings the pending call before the next prime, with that prime
// (every prime below it delivered); block calls never come between the
// primes of one block.
struct hook_log {
    volatile std::sig_atomic_t pending = 0;
    std::vector<std::string> calls;
};

void log_prime(void* context, uint64_t p) {
    hook_log* log = static_cast<hook_log*>(context);
    log->calls.push_back("prime " + std::to_string(p));
    if (p == 13 || p == 17) log->pending = 1;
}
void log_pending(void* context, uint64_t p) {
    hook_log* log = static_cast<hook_log*>(context);
    log->pending = 0;
    log->calls.push_back("pending " + std::to_string(p));
}
void log_block(void* context) {
    static_cast<hook_log*>(context)->calls.push_back("block");
}

TEST_F(PrimeGenerator, PendingCallComesBeforeTheNextPrimeAndBlocksEndWithTheirCall) {
    hook_log log;
    const prime_consumer_record consumer = {log_prime, &log, &log.pending, log_pending, log_block};
    init_prime_sieve(1000, 0);
    sieve_primes(11, 23, &consumer);
    free_prime_sieve();
    const std::vector<std::string> expected = {"prime 11",   "prime 13", "pending 17", "prime 17",
                                               "pending 19", "prime 19", "prime 23"};
    ASSERT_GE(log.calls.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(log.calls.begin(), log.calls.begin() + 7), expected);
    for (size_t i = expected.size(); i < log.calls.size(); i++)
        EXPECT_EQ(log.calls[i], "block");
}

} // namespace
