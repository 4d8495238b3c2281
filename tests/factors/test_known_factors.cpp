// Known factors: a file of factor lines in either form removes the terms it
// names from the unfinished table (arrival order kept), after verifying
// every factor the build's arithmetic can test.  Unparsed lines and
// unverifiable factors warn; a wrong factor ends the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "common/engine_fixture.h"
#include "common/reference_math.h"
#include "common/test_util.h"
#include "factors/factors.h"
#include "run/settings.h"
#include "support/support.h"
#include "terms/term_table.h"

namespace {

// Base 2, both signs, exponents added out of order as an ABC file may hold them.
const std::vector<uint32_t> table_exponents = {1000, 100, 12345, 102, 101};

class KnownFactors : public testing::Test {
  protected:
    void SetUp() override {
        install_fatal_throw();
        load_table();
        dir = make_temp_dir();
        path = dir + "/known.txt";
    }
    void load_table() {
        reset_settings();
        reset_term_table();
        terms.base = 2;
        for (uint32_t n : table_exponents) {
            add_term(n, -1);
            add_term(n, +1);
        }
    }
    void TearDown() override { remove_temp_dir(dir); }

    // Runs remove_known_factors over text; returns the screen output.
    std::string remove(const std::string& text) {
        write_file(path, text);
        testing::internal::CaptureStdout();
        try {
            remove_known_factors(path.c_str());
        } catch (const fatal_error&) {
            screen = testing::internal::GetCapturedStdout();
            throw;
        }
        return testing::internal::GetCapturedStdout();
    }
    std::vector<uint32_t> left(int s) const {
        return std::vector<uint32_t>(terms.exponents[s], terms.exponents[s] + terms.term_count[s]);
    }
    std::string summary(unsigned removed) const {
        return "Removed " + std::to_string(removed) + (removed == 1 ? " term" : " terms") +
               " with factors in `" + path + "'.\n";
    }

    std::string dir, path, screen;
};

} // namespace

TEST_F(KnownFactors, AcceptedAndIgnoredLines) {
    struct known_case {
        const char* name;
        const char* text;
        unsigned removed;
        std::vector<uint32_t> woodall_left, cullen_left;
        const char* warning; // expected on the screen, or ""
    };
    const std::vector<uint32_t> all = table_exponents;
    const known_case cases[] = {
        {"both forms mixed, comments and blanks",
         "# factors\n(100*2^100+1)%101\n\n  3 | 100*2^100-1\n11 | 1000*2^1000+1 trailing\n"
         "(12345*2^12345-1)%13\n",
         4,
         {1000, 102, 101},
         {12345, 102, 101},
         ""},
        {"a term not in the table is verified and not counted", "(7*2^7+1)%3\n", 0, all, all, ""},
        {"two lines for one term count once",
         "101 | 100*2^100+1\n(100*2^100+1)%101\n",
         1,
         all,
         {1000, 12345, 102, 101},
         ""},
        {"p = 2 is used unverified",
         "2 | 100*2^100+1\n",
         1,
         all,
         {1000, 12345, 102, 101},
         "WARNING: Cannot check out of range factor: 2 | 100*2^100+1\n"},
        {"p above the verification range is used unverified",
         "(101*2^101-1)%9223372036854775809\n",
         1,
         {1000, 100, 12345, 102},
         all,
         "WARNING: Cannot check out of range factor: (101*2^101-1)%9223372036854775809\n"},
        {"k different from n", "(5*2^7+1)%3\n", 0, all, all,
         "WARNING: Ignoring unparsed line: (5*2^7+1)%3\n"},
        {"another base", "29 | 100*3^100+1\n", 0, all, all,
         "WARNING: Ignoring unparsed line: 29 | 100*3^100+1\n"},
        {"c not +-1", "(100*2^100+3)%7\n", 0, all, all,
         "WARNING: Ignoring unparsed line: (100*2^100+3)%7\n"},
        {"k below 2", "3 | 1*2^1+1\n", 0, all, all,
         "WARNING: Ignoring unparsed line: 3 | 1*2^1+1\n"},
        {"a MultiSieve line without its prime", "(100*2^100+1)%\n", 0, all, all,
         "WARNING: Ignoring unparsed line: (100*2^100+1)%\n"},
        {"neither form", "  hello\n", 0, all, all, "WARNING: Ignoring unparsed line: hello\n"},
        {"a factor beyond 2^32 is verified",
         "39772089531809 | 100*2^100-1\n",
         1,
         {1000, 12345, 102, 101},
         all,
         ""},
#if KV_BUILD_64
        {"above 2^51 the double form cannot verify",
         "2664729998631203 | 100*2^100-1\n",
         1,
         {1000, 12345, 102, 101},
         all,
         "WARNING: Cannot check out of range factor: 2664729998631203 | 100*2^100-1\n"},
#else
        {"up to 2^62 the extended form verifies",
         "2664729998631203 | 100*2^100-1\n",
         1,
         {1000, 12345, 102, 101},
         all,
         ""},
#endif
        {"empty file", "", 0, all, all, ""},
        {"comments only", "# nothing yet\n\n#\n", 0, all, all, ""},
    };
    for (const known_case& c : cases) {
        SCOPED_TRACE(c.name);
        load_table();
        std::string out = remove(c.text);
        EXPECT_EQ(left(0), c.woodall_left);
        EXPECT_EQ(left(1), c.cullen_left);
        EXPECT_NE(out.find(summary(c.removed)), std::string::npos) << out;
        if (*c.warning)
            EXPECT_NE(out.find(c.warning), std::string::npos) << out;
        else
            EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
    }
}

// A line is read whatever the blanks before it, and the long tail of an
// accepted line is only trailing text.
TEST_F(KnownFactors, LongLinesAreReadWhole) {
    std::string out = remove(std::string(300, ' ') + "101 | 100*2^100+1\n" + "(102*2^102-1)%19" +
                             std::string(1000, 'x') + "\n");
    EXPECT_EQ(left(0), (std::vector<uint32_t>{1000, 100, 12345, 101}));
    EXPECT_EQ(left(1), (std::vector<uint32_t>{1000, 12345, 102, 101}));
    EXPECT_EQ(out, summary(2));
}

// A file that never names a factor (here one endless line of NUL bytes) is
// given up after a million lines, counted in pieces of 255 characters.
TEST_F(KnownFactors, EndlessFileWithoutFactorsIsGivenUp) {
    if (!is_character_device("/dev/zero")) GTEST_SKIP() << "/dev/zero is not a character device";
    testing::internal::CaptureStdout();
    EXPECT_THROW(remove_known_factors("/dev/zero"), fatal_error);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_of(out, "WARNING: Ignoring unparsed line: ???"), 1u);
    EXPECT_TRUE(ends_with(
        out, "ERROR: Stopped reading `/dev/zero' after 1000000 consecutive lines without a "
             "factor.\n"))
        << out.substr(out.size() > 300 ? out.size() - 300 : 0);
    EXPECT_EQ(left(0), table_exponents);
}

TEST_F(KnownFactors, FactorThatDoesNotDivideIsFatal) {
    EXPECT_THROW(remove("(100*2^100+1)%101\n7 | 100*2^100-1\n"), fatal_error);
    EXPECT_NE(screen.find("ERROR: Factor does not divide: 7 | 100*2^100-1\n"), std::string::npos)
        << screen;
}

TEST_F(KnownFactors, MissingFileIsFatalAndNoPathDoesNothing) {
    std::string missing = dir + "/missing.txt";
    testing::internal::CaptureStdout();
    EXPECT_THROW(remove_known_factors(missing.c_str()), fatal_error);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR: Failed to open input file `" +
                                                          missing + "'."),
              std::string::npos);

    testing::internal::CaptureStdout();
    remove_known_factors(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(left(0), table_exponents);
}

// Lines that record_factor wrote, in either form, remove exactly their terms.
TEST_F(KnownFactors, FactorsFileWrittenByRecordFactorReadsBack) {
    settings.factors_file = path.c_str();
    settings.quiet = 1;
    struct found {
        uint32_t n;
        int s;
        uint64_t p;
    };
    const found factors[] = {{12345, 1, 12347}, {102, 0, 19}, {1000, 0, 1999}, {101, 1, 103}};
    for (int multisieve = 0; multisieve < 2; multisieve++) {
        settings.multisieve = multisieve;
        for (const found& f : factors) {
            begin_rounding();
            record_factor(f.n, f.s, f.p);
            end_rounding();
        }
    }
    testing::internal::CaptureStdout();
    remove_known_factors(path.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(left(0), (std::vector<uint32_t>{100, 12345, 101}));
    EXPECT_EQ(left(1), (std::vector<uint32_t>{1000, 100, 102}));
    EXPECT_EQ(out, summary(4));
}

// A large file against large tables, ascending and in arrival order, with
// repeated exponents: every line finds exactly the entries of its term
// that are still there, as a plain lookup of the named terms says.
TEST_F(KnownFactors, LargeFileRemovesExactlyTheNamedTerms) {
    uint64_t state = 20260613;
    auto next = [&state]() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    };
    for (int ascending = 0; ascending < 2; ascending++) {
        SCOPED_TRACE(ascending ? "ascending table" : "table in arrival order");
        reset_settings();
        reset_term_table();
        terms.base = 2;
        std::vector<uint32_t> table[2];
        for (int s = 0; s < 2; s++) {
            for (uint32_t i = 0; i < 20000; i++)
                table[s].push_back(2 + next() % 60000);
            // Some exponents twice, next to each other or far apart.
            for (uint32_t i = 0; i < 200; i++)
                table[s].push_back(table[s][next() % table[s].size()]);
            if (ascending) std::sort(table[s].begin(), table[s].end());
            for (uint32_t n : table[s])
                add_term(n, sign_value[s]);
        }
        // Lines for terms of the table and for others, some more than once,
        // each with a small prime that divides its term.
        std::string text;
        std::set<std::pair<int, uint32_t>> named;
        for (uint32_t i = 0; i < 30000; i++) {
            const int s = static_cast<int>(next() % 2);
            const uint32_t n = i % 3 == 0 ? 2 + next() % 70000 : table[s][next() % table[s].size()];
            for (uint64_t p : odd_primes(3, 400)) {
                if (!divides_term(n, 2, sign_value[s], p)) continue;
                text += std::to_string(p) + " | " + std::to_string(n) + "*2^" + std::to_string(n) +
                        (s == 0 ? "-1\n" : "+1\n");
                named.insert({s, n});
                break;
            }
        }
        unsigned want_removed = 0;
        std::vector<uint32_t> want_left[2];
        for (int s = 0; s < 2; s++)
            for (uint32_t n : table[s]) {
                if (named.count({s, n}) != 0)
                    want_removed++;
                else
                    want_left[s].push_back(n);
            }
        EXPECT_EQ(remove(text), summary(want_removed));
        EXPECT_EQ(left(0), want_left[0]);
        EXPECT_EQ(left(1), want_left[1]);
    }
}
