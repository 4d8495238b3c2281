// Found-factor handling: the sieve engine's hit goes through the filters
// (eliminated entries, the prime that equals its term), is
// verified, counted, appended to the factors file in the form -m selects,
// and shown unless -q.  A hit that does not divide, and a factors file that
// cannot take the line, end the run.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/engine_fixture.h"
#include "common/test_util.h"
#include "factors/factors.h"
#include "progress/progress.h"
#include "run/settings.h"
#include "support/support.h"
#include "terms/term_table.h"

namespace {

// A finished table of base b with the given exponents of each sign and no
// bit set in the eliminated bitmaps.
class FoundFactor : public testing::Test {
  protected:
    void SetUp() override {
        install_fatal_throw();
        reset_settings();
        reset_term_table();
        dir = make_temp_dir();
        factors_path = dir + "/factors.txt";
        log_path = dir + "/kelvadra.log";
        settings.factors_file = factors_path.c_str();
        log_file_name = log_path.c_str();
        event_flags[event_report_soon] = 0;
    }
    void TearDown() override {
        log_file_name = nullptr;
        event_flags[event_report_soon] = 0;
        remove_temp_dir(dir);
    }

    void make_table(uint32_t base, std::vector<uint32_t> woodall, std::vector<uint32_t> cullen) {
        terms.base = base;
        exponents[0] = woodall;
        exponents[1] = cullen;
        for (int s = 0; s < 2; s++) {
            terms.exponents[s] = exponents[s].data();
            terms.term_count[s] = static_cast<uint32_t>(exponents[s].size());
            terms.entry_count[s] = terms.term_count[s];
            eliminated[s].assign(terms.entry_count[s] / 32 + 2, 0);
            terms.eliminated[s] = eliminated[s].data();
        }
    }
    bool is_eliminated(int s, uint32_t j) const { return (eliminated[s][j / 32] >> (j % 32)) & 1u; }
    // One hit inside a rounding scope, as the step makes it;
    // returns what reached the screen.
    std::string hit(uint32_t j, int s, uint64_t p) {
        testing::internal::CaptureStdout();
        begin_rounding();
        try {
            record_sieve_hit(j, s, p);
        } catch (const fatal_error&) {
            end_rounding();
            screen = testing::internal::GetCapturedStdout();
            throw;
        }
        end_rounding();
        return testing::internal::GetCapturedStdout();
    }
    std::string factors_text() const {
        return file_exists(factors_path) ? read_file(factors_path) : std::string("(none)");
    }

    std::string dir, factors_path, log_path, screen;
    std::vector<uint32_t> exponents[2];
    std::vector<uint32_t> eliminated[2];
};

} // namespace

TEST_F(FoundFactor, NormalFormLineScreenLineAndEvent) {
    make_table(2, {100, 102, 1000}, {100, 1000, 12345});
    EXPECT_EQ(hit(2, 1, 12347), "12347 | 12345*2^12345+1\n");
    EXPECT_EQ(hit(1, 0, 19), "19 | 102*2^102-1\n");
    EXPECT_EQ(factors_text(), "12347 | 12345*2^12345+1\n19 | 102*2^102-1\n");
    EXPECT_EQ(factor_count, 2u);
    EXPECT_TRUE(is_eliminated(1, 2));
    EXPECT_TRUE(is_eliminated(0, 1));
    EXPECT_FALSE(is_eliminated(0, 0));
    EXPECT_FALSE(is_eliminated(1, 0));
    EXPECT_EQ(event_flags[event_report_soon], 1);
}

TEST_F(FoundFactor, MultiSieveFormAppendsToTheFile) {
    write_file(factors_path, "earlier line\n");
    settings.multisieve = 1;
    make_table(2, {100, 1000}, {100, 1000});
    EXPECT_EQ(hit(0, 1, 101), "101 | 100*2^100+1\n");
    EXPECT_EQ(hit(1, 0, 1999), "1999 | 1000*2^1000-1\n");
    EXPECT_EQ(factors_text(), "earlier line\n(100*2^100+1)%101\n(1000*2^1000-1)%1999\n");
}

TEST_F(FoundFactor, QuietCountsAndWritesButPrintsNothing) {
    settings.quiet = 1;
    make_table(2, {100}, {100});
    EXPECT_EQ(hit(0, 0, 3), "");
    EXPECT_EQ(factor_count, 1u);
    EXPECT_EQ(factors_text(), "3 | 100*2^100-1\n");
    EXPECT_EQ(event_flags[event_report_soon], 0);
}

TEST_F(FoundFactor, WithoutFactorsFileCountsAndPrints) {
    settings.factors_file = nullptr;
    make_table(2, {100}, {100});
    EXPECT_EQ(hit(0, 0, 11), "11 | 100*2^100-1\n");
    EXPECT_EQ(factor_count, 1u);
    EXPECT_EQ(factors_text(), "(none)");
}

// Hits that must change nothing at all: no count, no line, no event.
TEST_F(FoundFactor, IgnoredHits) {
    make_table(2, {100, 101}, {100, 101});
    eliminated[0][0] |= 1u; // factored earlier, or a dummy

    EXPECT_EQ(hit(0, 0, 3), "");
    EXPECT_FALSE(is_eliminated(0, 1));
    EXPECT_EQ(factor_count, 0u);
    EXPECT_EQ(factors_text(), "(none)");
    EXPECT_EQ(event_flags[event_report_soon], 0);
}

TEST_F(FoundFactor, PrimeEqualToItsTermIsLoggedAndKept) {
    make_table(3, {2, 4}, {2});
    std::string out = hit(0, 0, 17); // 2*3^2-1 = 17
    EXPECT_EQ(out, "2*3^2-1 is prime.\n");
    EXPECT_NE(read_file(log_path).find("2*3^2-1 is prime.\n"), std::string::npos);
    EXPECT_FALSE(is_eliminated(0, 0));
    EXPECT_EQ(factor_count, 0u);
    EXPECT_EQ(factors_text(), "(none)");
    // The same prime again: still kept.
    EXPECT_EQ(hit(0, 0, 17), "2*3^2-1 is prime.\n");
    EXPECT_FALSE(is_eliminated(0, 0));
    // 4*3^4-1 = 323 = 17*19 is a real factor of 17.
    EXPECT_EQ(hit(1, 0, 17), "17 | 4*3^4-1\n");
}

TEST_F(FoundFactor, HitThatDoesNotDivideIsFatal) {
    make_table(2, {100}, {100});
    EXPECT_THROW(hit(0, 1, 103), fatal_error);
    EXPECT_NE(screen.find("ERROR: 103 DOES NOT DIVIDE 100*2^100+1.\n"), std::string::npos);
    EXPECT_EQ(factor_count, 0u);
    EXPECT_EQ(factors_text(), "(none)");
}

// The term is already marked eliminated when its line is written: a line
// that may not have reached the file must stop the run.  /dev/full takes
// the buffered write and fails the flush.
TEST_F(FoundFactor, FactorsFileFailuresAreFatal) {
    make_table(2, {100, 1000}, {100});
    std::string missing = dir + "/no/such/dir/factors.txt";
    settings.factors_file = missing.c_str();
    EXPECT_THROW(hit(1, 0, 3), fatal_error);
    EXPECT_NE(screen.find("ERROR: Failed to open output file `" + missing + "'.\n"),
              std::string::npos);

    // Where /dev/full is a plain file, writing to it would succeed.
    if (!is_character_device("/dev/full")) GTEST_SKIP() << "/dev/full is not a character device";
    settings.factors_file = "/dev/full";
    EXPECT_THROW(hit(0, 0, 3), fatal_error);
    EXPECT_NE(screen.find("ERROR: Could not write to factors file `/dev/full'.\n"),
              std::string::npos);
}

TEST(TermEqualsPrime, Cases) {
    struct equality_case {
        uint32_t base, n;
        int s;
        uint64_t p;
        bool expected;
    };
    const equality_case cases[] = {
        {3, 2, 0, 17, true},  // 2*3^2-1
        {3, 2, 1, 19, true},  // 2*3^2+1
        {3, 2, 1, 17, false}, // the other sign
        {2, 1, 1, 3, true},   // 1*2^1+1
        {2, 2, 0, 7, true},
        {2, 3, 1, 25, true},                       // equal, whether prime or not
        {2, 3, 1, 49, false},                      // 48/3 = 2^4: four divisions, not three
        {2, 2, 1, 25, false},                      // 24/2 = 12 = 2^2*3 leaves 3
        {2, 3, 0, 22, false},                      // 3 does not divide 23
        {2, 58, 1, 16717361816799281153ull, true}, // 58*2^58+1, near 2^64
        {2, 58, 0, 16717361816799281153ull, false},
        {4294967295u, 1, 0, 4294967294u, true},
        {2, 0, 1, 3, false},
    };
    reset_term_table();
    for (const equality_case& c : cases) {
        terms.base = c.base;
        EXPECT_EQ(term_equals_prime(c.n, c.s, c.p), c.expected)
            << c.n << "*" << c.base << "^" << c.n << (c.s ? "+1" : "-1") << " vs " << c.p;
    }
}

// Divisibility by the build's own arithmetic: bases up to 2^32 - 1, tiny
// primes, exponents above p, and moduli beyond 2^31 as in known factors.
TEST(FactorDivides, Cases) {
    struct divides_case {
        uint32_t base, n;
        int s;
        uint64_t p;
        bool expected;
    };
    const divides_case cases[] = {
        {2, 12345, 1, 12347, true},
        {2, 12345, 0, 12347, false},
        {2, 12345, 0, 42923, true},
        {2, 100, 0, 3, true},
        {2, 100, 1, 3, false},
        {4294967291u, 1, 0, 5, true}, // 4294967291 - 1 = 5 * 858993458
        {4294967291u, 1, 1, 5, false},
        {4294967291u, 4294967294u, 1, 3, true}, // n above p
        {4294967291u, 4294967294u, 0, 3, false},
        {4294967295u, 4294967295u, 0, 2147483647, true},
        {4294967295u, 4294967295u, 1, 2147483647, false},
        {2, 100, 0, 39772089531809ull, true}, // 199*769*10243*25373 > 2^32
        {2, 100, 1, 39772089531809ull, false},
    };
    reset_term_table();
    for (const divides_case& c : cases) {
        terms.base = c.base;
        begin_rounding();
        bool got = factor_divides(c.n, c.s, c.p);
        end_rounding();
        EXPECT_EQ(got, c.expected)
            << c.p << " | " << c.n << "*" << c.base << "^" << c.n << (c.s ? "+1" : "-1");
    }
}
