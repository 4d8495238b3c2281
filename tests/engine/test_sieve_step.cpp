// Per-prime sieve step on small term tables, prime by prime, against an
// independent test of every term: p | n*b^n+c by plain modular
// exponentiation (p < 2^31, so every product fits in 64 bits).  Hits are
// seen through the real found-factor handler: the eliminated bit it sets
// (a false hit would end the run as "DOES NOT DIVIDE", thrown here) and
// factor_count.  After each prime the bits are put back, so every prime is
// checked against the whole table.  Each case runs one worker over the
// shared tables, as the sieve run does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/reference_math.h"
#include "common/engine_fixture.h"
#include "common/test_util.h"
#include "engine/kernels/kernels.h"
#include "primes/primes.h"
#include "progress/progress.h"
#include "run/settings.h"
#include "terms/term_table.h"

namespace {

void load_table(uint32_t base, const std::vector<uint32_t>& woodall,
                const std::vector<uint32_t>& cullen, uint32_t dummy_limit) {
    load_term_table(base, woodall, cullen, dummy_limit);
}

// Runs the step for p and checks that exactly the live terms p divides were
// removed; puts the table back.  Returns the number of hits.
int check_step(engine_run* run, uint64_t p) {
    std::vector<bool> before[2];
    for (int s = 0; s < 2; s++) {
        if (terms.term_count[s] == 0) continue;
        for (uint32_t j = 0; j < terms.entry_count[s]; j++)
            before[s].push_back(test_bit(terms.eliminated[s], j));
    }
    uint32_t count_before = factor_count;
    step_engine_run(run, p);
    int hits = 0;
    for (int s = 0; s < 2; s++) {
        if (terms.term_count[s] == 0) continue;
        for (uint32_t j = 0; j < terms.entry_count[s]; j++) {
            uint32_t n = terms.exponents[s][j];
            int c = sign_value[s];
            bool now = test_bit(terms.eliminated[s], j);
            bool expected = before[s][j] || (divides_term(n, terms.base, c, p) &&
                                             !term_equals(n, terms.base, c, p));
            EXPECT_EQ(now, expected) << "p=" << p << " entry " << j << ": " << term_text(n, s);
            if (now && !before[s][j]) {
                hits++;
                clear_bit(terms.eliminated[s], j);
            }
        }
    }
    EXPECT_EQ(factor_count - count_before, static_cast<uint32_t>(hits)) << "p=" << p;
    factor_count = count_before;
    return hits;
}

std::vector<uint32_t> random_exponents(std::mt19937& rng, uint32_t count, uint32_t lo, uint32_t hi,
                                       uint32_t step) {
    // The edges of the range are always in, so the top exponent is nmax.
    const uint32_t top = lo + (hi - lo) / step * step;
    std::vector<uint32_t> inner;
    for (uint32_t n = lo + step; n < top; n += step)
        inner.push_back(n);
    std::shuffle(inner.begin(), inner.end(), rng);
    inner.resize(count - 2);
    inner.push_back(lo);
    inner.push_back(top);
    return inner;
}

void ignore_term(uint32_t, int, void*) {}

void discard_hit(void*, uint32_t, int, uint64_t) {}

class sieve_step_test : public ::testing::Test {
  protected:
    void SetUp() override {
        install_fatal_throw();
        testing::internal::CaptureStdout();
    }
    void TearDown() override {
        // Terms equal to a prime are reported on the screen; the output is
        // shown only with a failure (whose messages it also holds).
        std::string out = testing::internal::GetCapturedStdout();
        if (HasFailure()) std::fputs(out.c_str(), stdout);
        reset_settings();
    }
};

struct sweep_case {
    const char* name;
    uint32_t base;
    std::vector<uint32_t> woodall, cullen;
    uint32_t dummy_limit;
    std::vector<uint64_t> primes;
};

// Small sieves of several shapes, every path, with and without the
// prefetching kernel: every prime, in the direct and in the lane walk,
// removes exactly the terms it divides.
TEST_F(sieve_step_test, every_prime_finds_exactly_the_terms_it_divides) {
    std::mt19937 rng(7151);
    std::vector<uint64_t> primes = odd_primes(3, 3200);
    primes.push_back(1000003);
    primes.push_back(2147483647);
    std::vector<sweep_case> cases;
    cases.push_back({"base 2, both signs", 2, random_exponents(rng, 40, 1, 600, 1),
                     random_exponents(rng, 37, 2, 600, 1), 1u << 30, primes});
    cases.push_back(
        {"base 3, Cullen, dummies", 3, {}, random_exponents(rng, 60, 50, 3000, 1), 100, primes});
    cases.push_back({"base 10, Woodall, 12 entries",
                     10,
                     random_exponents(rng, 12, 1, 300, 1),
                     {},
                     1u << 30,
                     primes});
    cases.push_back({"base 4294967291", 4294967291u, random_exponents(rng, 25, 1, 800, 1),
                     random_exponents(rng, 19, 1, 800, 1), 1u << 30, primes});
    cases.push_back({"base 5, gmul 3, dummies", 5, random_exponents(rng, 30, 1, 901, 3),
                     random_exponents(rng, 31, 4, 904, 3), 30, primes});
    std::vector<uint32_t> tiny = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    cases.push_back({"base 2, exponents 1 to 13", 2, tiny, tiny, 1u << 30, primes});

    for (const sweep_case& c : cases) {
        load_table(c.base, c.woodall, c.cullen, c.dummy_limit);
        for (const path_case& pc : all_paths()) {
            for (int prefetch : {-1, 1}) {
                SCOPED_TRACE(std::string(c.name) + ", " + pc.name +
                             (prefetch > 0 ? ", prefetch" : ""));
                settings.prefetch_choice = prefetch;
                engine_run run;
                open_engine_run(&run, pc.path);
                int hits = 0, lane_hits = 0;
                for (uint64_t p : c.primes) {
                    int h = check_step(&run, p);
                    hits += h;
                    if (p > settings.nmax / 2) lane_hits += h;
                }
                EXPECT_GT(hits, 0);
                EXPECT_GT(lane_hits, 0);
                close_engine_run(&run);
            }
        }
    }
}

// The worked cases: which walk a prime takes, and the Cullen hits
// 3*2^3+1 = 25 (p = 5) and 10*2^10+1 = 7*1463 (p = 7, through n = X + p in
// the lane walk).
TEST_F(sieve_step_test, walk_split_and_small_cullen_hits) {
    struct split_case {
        std::vector<uint32_t> cullen;
        uint64_t p;
        bool lane_walk;
        uint32_t hit_exponent; // 0: none asserted
    };
    const std::vector<uint32_t> to_100 = {2, 5, 11, 30, 47, 53, 60, 94, 100};
    std::vector<uint32_t> to_101 = to_100;
    to_101.push_back(101);
    const split_case cases[] = {
        {to_100, 47, false, 0},
        {to_100, 53, true, 0},
        {to_101, 47, false, 0},
        {to_101, 53, true, 0},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 5, true, 3},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 5, false, 3},
        {{1, 3, 5, 8, 9, 10, 11, 13}, 7, true, 10},
        {{1, 3, 5, 8, 9, 10, 11, 14}, 7, false, 10},
        {{1, 2, 3, 5, 8, 9, 10}, 7, true, 10}, // n = X + p in the tail walk
    };
    for (const split_case& c : cases) {
        load_table(2, {}, c.cullen, 1u << 30);
        for (const path_case& pc : all_paths()) {
            SCOPED_TRACE(pc.name + " nmax=" + std::to_string(settings.nmax) +
                         " p=" + std::to_string(c.p));
            engine_run run;
            open_engine_run(&run, pc.path);
            run_phase = 3;
            step_engine_run(&run, c.p);
            EXPECT_EQ(run_phase, c.lane_walk ? 4 : 3);
            for (uint32_t j = 0; c.hit_exponent != 0 && j < terms.entry_count[1]; j++) {
                if (terms.exponents[1][j] == c.hit_exponent) {
                    EXPECT_TRUE(test_bit(terms.eliminated[1], j));
                }
            }
            // No dummies in these tables: every bit is the step's.
            for (uint32_t j = 0; j < terms.entry_count[1]; j++)
                clear_bit(terms.eliminated[1], j);
            factor_count = 0;
            check_step(&run, c.p);
            close_engine_run(&run);
        }
    }
}

// All K lanes of one row hit the same prime: every one is reported before
// the kernel resumes.  The table is built around K Woodall hits of base 2
// below 2p, each the middle entry of its lane.
TEST_F(sieve_step_test, several_hits_in_one_row_are_all_reported) {
    for (const code_path_record& path : portable_paths) {
        const uint32_t lanes = path.lanes;
        bool built = false;
        for (uint64_t p : odd_primes(3, 200000)) {
            if (p < 100) continue;
            std::vector<uint32_t> hits;
            for (uint32_t n = 2; n + 1 < 2 * p; n++)
                if (divides_term(n, 2, -1, p) && !term_equals(n, 2, -1, p)) hits.push_back(n);
            if (hits.size() < lanes) continue;
            bool spaced = true;
            for (uint32_t k = 1; k < lanes; k++)
                spaced = spaced && hits[k] > hits[k - 1] + 2;
            if (!spaced) continue;
            std::vector<uint32_t> woodall;
            for (uint32_t k = 0; k < lanes; k++)
                for (uint32_t n : {hits[k] - 1, hits[k], hits[k] + 1})
                    woodall.push_back(n);
            load_table(2, woodall, {}, 1u << 30);
            ASSERT_GT(p, settings.nmax / 2);
            engine_run run;
            open_engine_run(&run, &path);
            ASSERT_EQ(run.tables.rows[0], 3u);
            SCOPED_TRACE("K=" + std::to_string(lanes) + " p=" + std::to_string(p));
            EXPECT_GE(check_step(&run, p), static_cast<int>(lanes));
            close_engine_run(&run);
            built = true;
            break;
        }
        EXPECT_TRUE(built) << "no prime with " << lanes << " spaced hits";
    }
}

// A prime dividing the base divides no term.  In the lane walk its
// inverse of the base does not exist; the step must still report nothing.
TEST_F(sieve_step_test, prime_dividing_the_base_reports_nothing) {
    const std::vector<uint32_t> small = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct divisor_case {
        uint32_t base;
        uint64_t p;
    } cases[] = {{10, 5}, {15, 3}, {15, 5}, {3, 3}, {3 * 5 * 7 * 11, 7}, {4294967295u, 5}};
    for (const divisor_case& c : cases) {
        load_table(c.base, small, small, 1u << 30);
        for (const path_case& pc : all_paths()) {
            SCOPED_TRACE(pc.name + " base=" + std::to_string(c.base) + " p=" + std::to_string(c.p));
            engine_run run;
            open_engine_run(&run, pc.path);
            EXPECT_EQ(check_step(&run, c.p), 0);
            EXPECT_EQ(factor_count, 0u);
            close_engine_run(&run);
        }
    }
}

// The prefetch timing runs the step on ten numbers just below 2^51 with the
// real tables, on a worker whose hits are discarded.  It must complete,
// record nothing, and keep its accumulators small (no runaway values, so
// every estimate converts).
TEST_F(sieve_step_test, timing_values_run_without_effect) {
    std::mt19937 rng(99);
    for (uint32_t base : {2u, 3u, 4294967291u}) {
        load_table(base, random_exponents(rng, 500, 1, 20000, 1),
                   random_exponents(rng, 300, 5, 20000, 1), 60);
        for (const path_case& pc : all_paths()) {
            for (int prefetch : {-1, 1}) {
                SCOPED_TRACE(pc.name + " base=" + std::to_string(base));
                settings.prefetch_choice = prefetch;
                engine_run run;
                open_engine_run(&run, pc.path, discard_hit);
                for (uint64_t value : timing_values) {
                    step_engine_run(&run, value);
                    for (uint32_t k = 0; k < pc.path->lanes; k++) {
                        int64_t a = run.worker.accumulators[k];
                        EXPECT_GE(a, 0) << value;
                        EXPECT_LT(static_cast<uint64_t>(a), 4 * value) << value;
                    }
                }
                EXPECT_EQ(factor_count, 0u);
                EXPECT_EQ(for_each_live_term(ignore_term, nullptr), 800u);
                close_engine_run(&run);
            }
        }
    }
}

} // namespace

namespace {

// Entries whose hits reach the factors file, in the order of their lines.
std::vector<std::string> factor_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::string text = read_file(path);
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace

// The direct walk reports its hits in ascending order of entries, sign 0
// first, whether the upper half holds a few hits or far more than can be
// held back while the lower half is walked (p = 3 divides a third of them).
TEST_F(sieve_step_test, direct_walk_reports_hits_in_ascending_order) {
    std::vector<uint32_t> exponents;
    for (uint32_t n = 1000; n < 1600; n++)
        exponents.push_back(n);
    std::string dir = make_temp_dir();
    for (uint64_t p : {3ull, 5ull, 101ull}) {
        for (const path_case& pc : all_paths()) {
            load_table(2, exponents, exponents, 0);
            std::string path = dir + "/factors.txt";
            std::remove(path.c_str());
            settings.factors_file = path.c_str();
            engine_run run;
            open_engine_run(&run, pc.path);
            step_engine_run(&run, p);
            close_engine_run(&run);
            std::vector<std::string> expected;
            for (int s = 0; s < 2; s++)
                for (uint32_t n : exponents)
                    if (divides_term(n, 2, sign_value[s], p))
                        expected.push_back(std::to_string(p) + " | " + term_text(n, s));
            EXPECT_EQ(factor_lines(path), expected) << pc.name << " p=" << p;
        }
    }
    remove_temp_dir(dir);
}
