// The term table: filtering while terms are added, the finished layout
// (sorting, gmul, dummy entries, gaps, gmax, the exponent extremes), the
// automatic and the given dummy limits, every fatal check with its message,
// the verbose dummy line, and the walk over the live terms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "primes/primes.h"
#include "run/settings.h"
#include "support/support.h"
#include "terms/term_table.h"
#include "common/test_util.h"

namespace {

class TermTable : public ::testing::Test {
  protected:
    void SetUp() override {
        install_fatal_throw();
        reset_settings();
        reset_term_table();
        terms.base = 5;
        saved_l1 = l1_cache_kb;
        l1_cache_kb = 16;
    }
    void TearDown() override { l1_cache_kb = saved_l1; }

    static void add_all(const std::vector<uint32_t>& ns, int c) {
        for (uint32_t n : ns)
            add_term(n, c);
    }
    static std::vector<uint32_t> entries(int s) {
        return std::vector<uint32_t>(terms.exponents[s], terms.exponents[s] + terms.entry_count[s]);
    }
    static std::vector<uint32_t> gaps(int s) {
        return std::vector<uint32_t>(terms.gaps[s], terms.gaps[s] + terms.entry_count[s] - 1);
    }
    static std::vector<uint32_t> eliminated_bits(int s) {
        std::vector<uint32_t> bits;
        for (uint32_t j = 0; j < terms.entry_count[s]; ++j)
            if (test_bit(terms.eliminated[s], j)) bits.push_back(j);
        return bits;
    }
    // finish_term_table, which must fail; returns the screen output.
    static std::string finish_failing() {
        testing::internal::CaptureStdout();
        bool threw = false;
        try {
            finish_term_table(check_lane_record_fits);
        } catch (const fatal_error& e) {
            threw = true;
            EXPECT_EQ(e.status, 1);
        }
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(threw) << out;
        return out;
    }
    // finish_term_table, which must succeed; returns the screen output.
    static std::string finish_quietly() {
        testing::internal::CaptureStdout();
        finish_term_table(check_lane_record_fits);
        return testing::internal::GetCapturedStdout();
    }

    uint32_t saved_l1 = 0;
};

#if !KV_BUILD_64
// Exactly the five-term example (below the 64-bit build's minimum of six).
TEST_F(TermTable, FiveTermExampleWithGivenAndAutomaticLimit) {
    add_all({1000, 30, 10, 40, 20}, +1);
    settings.dummy_limit = 100;
    finish_quietly();
    EXPECT_EQ(terms.gmul, 10u);
    EXPECT_EQ(entries(1), (std::vector<uint32_t>{10, 20, 30, 40, 190, 280, 370, 460, 550, 640, 730,
                                                 820, 910, 1000}));
    EXPECT_EQ(eliminated_bits(1), (std::vector<uint32_t>{4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(gaps(1), (std::vector<uint32_t>{0, 0, 0, 14, 8, 8, 8, 8, 8, 8, 8, 8, 8}));
    EXPECT_EQ(terms.gmax, 14u);
    EXPECT_EQ(terms.term_count[1], 5u);

    reset_term_table();
    reset_settings();
    settings.verbose = 1;
    add_all({10, 20, 30, 40, 1000}, +1);
    EXPECT_EQ(finish_quietly(), ""); // 6 * 990 / 5 = 1188 -> 1180: no dummies
    EXPECT_EQ(terms.entry_count[1], 5u);
    EXPECT_EQ(terms.gmax, 95u);
}
#endif

TEST_F(TermTable, DummiesFillGapsAboveTheGivenLimit) {
    // Six terms (the minimum of either build); -d 105 is rounded down to 100.
    add_all({1000, 50, 30, 10, 40, 20}, +1);
    settings.dummy_limit = 105;
    settings.verbose = 1;
    std::string out = finish_quietly();
    EXPECT_EQ(out, "Added 9 dummy terms to fill gaps greater than 100 between exponents.\n");
    EXPECT_EQ(terms.gmul, 10u);
    // Gap 950: k = 9 dummies, step 950 / 10 = 95 -> 90, down from 1000.
    EXPECT_EQ(entries(1), (std::vector<uint32_t>{10, 20, 30, 40, 50, 190, 280, 370, 460, 550, 640,
                                                 730, 820, 910, 1000}));
    EXPECT_EQ(eliminated_bits(1), (std::vector<uint32_t>{5, 6, 7, 8, 9, 10, 11, 12, 13}));
    EXPECT_EQ(gaps(1), (std::vector<uint32_t>{0, 0, 0, 0, 13, 8, 8, 8, 8, 8, 8, 8, 8, 8}));
    EXPECT_EQ(terms.gmax, 13u);
    EXPECT_EQ(terms.term_count[1], 6u);
    EXPECT_EQ(terms.entry_count[1], 15u);
    EXPECT_EQ(terms.entry_count[0], 0u);
    EXPECT_EQ(terms.eliminated[0], nullptr);
    EXPECT_EQ(settings.nmin, 10u);
    EXPECT_EQ(settings.nmax, 1000u);
}

TEST_F(TermTable, AutomaticLimitAndItsCacheCap) {
    // 6 * 990 / 6 = 990, below the cap 10 * 16 * 128: no dummies.
    settings.verbose = 1;
    add_all({10, 20, 30, 40, 50, 1000}, +1);
    EXPECT_EQ(finish_quietly(), "");
    EXPECT_EQ(terms.entry_count[1], 6u);
    EXPECT_EQ(terms.gmax, 94u);

    // 6 * 4990 / 6 = 4990, capped by a 2 KiB L1 at 10 * 2 * 128 = 2560: the gap
    // 4950 gets one dummy, step 4950 / 2 = 2475 -> 2470 below 5000.
    reset_term_table();
    reset_settings();
    settings.verbose = 1;
    l1_cache_kb = 2;
    add_all({10, 20, 30, 40, 50, 5000}, +1);
    EXPECT_EQ(finish_quietly(),
              "Added 1 dummy term to fill gaps greater than 2560 between exponents.\n");
    EXPECT_EQ(entries(1), (std::vector<uint32_t>{10, 20, 30, 40, 50, 2530, 5000}));
    EXPECT_EQ(eliminated_bits(1), (std::vector<uint32_t>{5}));
    EXPECT_EQ(terms.gmax, 247u);
}

TEST_F(TermTable, LimitAtOrBelowGmulAddsNoDummies) {
    add_all({10, 20, 30, 40, 50, 100000}, -1);
    settings.dummy_limit = 5; // raised to gmul = 10, and no dummies at L = gmul
    settings.verbose = 1;
    EXPECT_EQ(finish_quietly(), "");
    EXPECT_EQ(terms.entry_count[0], 6u);
    EXPECT_EQ(terms.gmax, 9994u);
}

TEST_F(TermTable, BothSignsShareGmulAndExtremes) {
    // Differences of sign 0 are multiples of 6, of sign 1 multiples of 4.
    add_all({606, 6, 12, 18, 24, 30}, -1);
    add_all({8, 4, 12, 16, 20, 1004, 40}, +1);
    add_all({6}, +1); // the same exponent with the other sign is another term
    settings.dummy_limit = 1;
    finish_quietly();
    EXPECT_EQ(terms.gmul, 2u);
    EXPECT_EQ(settings.nmin, 4u);
    EXPECT_EQ(settings.nmax, 1004u);
    EXPECT_EQ(entries(0), (std::vector<uint32_t>{6, 12, 18, 24, 30, 606}));
    EXPECT_EQ(entries(1), (std::vector<uint32_t>{4, 6, 8, 12, 16, 20, 40, 1004}));
    EXPECT_EQ(gaps(0), (std::vector<uint32_t>{2, 2, 2, 2, 287}));
    EXPECT_EQ(gaps(1), (std::vector<uint32_t>{0, 0, 1, 1, 1, 9, 481}));
    EXPECT_EQ(terms.gmax, 481u);
}

TEST_F(TermTable, AddTermDropsTermsOutsideTheRangeOrSign) {
    settings.nmin = 100;
    settings.nmax = 200;
    terms.sign_enabled[0] = 0;
    add_all({99, 100, 150, 200, 201, 0, 4294967295u}, +1);
    add_all({150, 160}, -1);
    EXPECT_EQ(terms.term_count[1], 3u);
    EXPECT_EQ(terms.term_count[0], 0u);
    EXPECT_EQ(std::vector<uint32_t>(terms.exponents[1], terms.exponents[1] + 3),
              (std::vector<uint32_t>{100, 150, 200}));
}

TEST_F(TermTable, LargeTablesGrowAndFinishSorted) {
    for (uint32_t k = 0; k < 10000; ++k)
        add_term(3 * (9999 - k) + 7, -1);
    EXPECT_EQ(terms.term_count[0], 10000u);
    finish_quietly();
    ASSERT_EQ(terms.entry_count[0], 10000u);
    for (uint32_t k = 0; k < 10000; ++k)
        ASSERT_EQ(terms.exponents[0][k], 3 * k + 7);
    EXPECT_EQ(terms.gmul, 3u);
    EXPECT_EQ(terms.gmax, 0u);
}

TEST_F(TermTable, FatalChecksAndTheirMessages) {
    EXPECT_NE(finish_failing().find("ERROR: Empty sieve.\n"), std::string::npos);

    // One below the build minimum, for either sign.
    const std::string minimum = std::to_string(build_min_terms);
    const std::string fewer = std::to_string(build_min_terms - 1);
    for (int c : {-1, +1}) {
        reset_term_table();
        reset_settings();
        for (uint32_t k = 1; k < build_min_terms; ++k)
            add_term(10 * k, c);
        std::string sign = c > 0 ? "+1" : "-1";
        EXPECT_NE(finish_failing().find("ERROR: Sieve contains " + fewer + " `" + sign +
                                        "' terms, at least " + minimum + " are needed.\n"),
                  std::string::npos);
    }

    // The minimum itself is accepted.
    reset_term_table();
    reset_settings();
    for (uint32_t k = 1; k <= build_min_terms; ++k)
        add_term(10 * k, -1);
    finish_quietly();
    EXPECT_EQ(terms.entry_count[0], build_min_terms);

    reset_term_table();
    reset_settings();
    terms.base = 5;
    add_all({10, 20, 30, 40, 50, 60, 70}, -1);
    add_all({10, 20, 30, 30, 50, 60, 70}, +1);
    EXPECT_NE(finish_failing().find("ERROR: Duplicate term in input: 30*5^30+1\n"),
              std::string::npos);

    // Too many entries once the dummies are counted: refused before the
    // table is grown (2147483644 dummies would need 8 GB).
    reset_term_table();
    reset_settings();
    add_all({1, 2, 3, 4, 5, 4294967295u}, +1);
    settings.dummy_limit = 2;
    EXPECT_NE(finish_failing().find("ERROR: Sieve has 2147483650 `+1' terms, maximum is " +
                                    std::to_string(build_max_entries) + "\n"),
              std::string::npos);
}

// A lone exponent far beyond the others costs thousands of dummies: a
// warning says so even without -v.  The 64-bit build can count more entries
// than its lane record can hold; that fails before the table is grown.
TEST_F(TermTable, FarOutExponentWarnsAndOversizedSignFailsEarly) {
    add_all({1000, 1001, 1002, 1003, 1004, 1005, 40000000}, +1);
    // Limit min(6 * 39999000 / 7, 1 * 16 * 128) = 2048; (39998995 - 1) / 2048.
    EXPECT_EQ(finish_quietly(),
              "WARNING: Added 19530 dummy terms to fill gaps greater than 2048 between "
              "exponents, more than 16 for each of the 7 terms: every prime walks them all.\n");
    EXPECT_EQ(terms.entry_count[1], 7u + 19530u);
#if KV_BUILD_64
    // 7 terms and (4294967289 - 1) / 4 dummies on the 4-lane path: a lane
    // record of (1073741829 / 4 + 1) * 32 bytes.
    reset_term_table();
    reset_settings();
    add_all({1, 2, 3, 4, 5, 6, 4294967295u}, +1);
    settings.dummy_limit = 4;
    EXPECT_EQ(finish_failing(), "ERROR: Failed to allocate " +
                                    std::to_string((1073741829ull / 4 + 1) * 32 / 1024) +
                                    " Kb for lane record of the +1 terms.\n");
    EXPECT_EQ(terms.eliminated[1], nullptr);
#endif
}

struct visit_log {
    std::vector<std::pair<uint32_t, int>> visits;
};

void record_visit(uint32_t n, int c, void* context) {
    static_cast<visit_log*>(context)->visits.push_back({n, c});
}

TEST_F(TermTable, LiveTermsSkipDummiesAndFactoredTerms) {
    add_all({1000, 50, 30, 10, 40, 20}, +1);
    add_all({7, 5, 3, 9, 11, 13}, -1);
    settings.dummy_limit = 100;
    finish_quietly();
    set_bit(terms.eliminated[0], 0);  // 3 factored
    set_bit(terms.eliminated[1], 14); // 1000 factored
    visit_log log;
    uint32_t calls = for_each_live_term(record_visit, &log);
    std::vector<std::pair<uint32_t, int>> want = {{5, -1},  {7, -1},  {9, -1},  {11, -1}, {13, -1},
                                                  {10, +1}, {20, +1}, {30, +1}, {40, +1}, {50, +1}};
    EXPECT_EQ(log.visits, want);
    EXPECT_EQ(calls, want.size());
}

TEST_F(TermTable, TermText) {
    EXPECT_STREQ(term_text(1234, 1), "1234*5^1234+1");
    terms.base = 4294967295u;
    EXPECT_STREQ(term_text(4294967295u, 0), "4294967295*4294967295^4294967295-1");
}

} // namespace
