// The ABC reader over one table of files: the three header forms, their
// letters, sieved-to numbers with and without the non-digit gap, every line
// error with its line number (comments and blank lines counted), mixed
// bases with and without -b, and the summary line; then the pmin warning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/settings.h"
#include "support/support.h"
#include "terms/term_table.h"
#include "common/test_util.h"

namespace {

struct reader_case {
    const char* text;
    uint32_t base_option;        // -b, 0 = none
    const char* error;           // "Line %d: %s", null when the file is read
    const char* summary;         // "Read ... n*B^nS", null on error
    uint64_t pmin;               // settings.pmin afterwards
    std::vector<uint32_t> minus; // c = -1 exponents in arrival order
    std::vector<uint32_t> plus;  // c = +1 exponents in arrival order
};

const reader_case cases[] = {
    // Form A.
    {"ABC $a*$b^$a$c\n5 2 +1\n7 2 -1\n9 2 1\n",
     0,
     nullptr,
     "Read 3 terms n*2^n+/-1",
     0,
     {7},
     {5, 9}},
    {"ABC $a*$b^$a$c // CW Sieved to: 1000\n5 3 -1\n",
     0,
     nullptr,
     "Read 1 term n*3^n-1",
     1000,
     {5},
     {}},
    {"ABC $a*$b^$a$c //1000\n5 3 -1\n", 0, nullptr, "Read 1 term n*3^n-1", 0, {5}, {}},
    {"ABC $a*$b^$a$c\n", 0, nullptr, "Read 0 terms n*0^n+1", 0, {}, {}},
    {"ABC $a*$b^$a$d\n5 2 +1\n", 0, "Line 1: Wrong ABC format", nullptr, 0, {}, {}},
    {"ABC $a*$b^$b$c\n5 2 +1\n", 0, "Line 1: Wrong ABC format", nullptr, 0, {}, {}},
    {"ABC $a*$b^$a$c\n1 2 +1\n", 0, "Line 2: n too small in n*b^n+c", nullptr, 0, {}, {}},
    {"ABC $a*$b^$a$c\n3 1 +1\n", 0, "Line 2: b too small in n*b^n+c", nullptr, 0, {}, {}},
    {"ABC $a*$b^$a$c\n3 2 +3\n", 0, "Line 2: |c| != 1 in n*b^n+c", nullptr, 0, {}, {}},
    {"ABC $a*$b^$a$c\n3 2 0\n", 0, "Line 2: |c| != 1 in n*b^n+c", nullptr, 0, {}, {}},
    {"ABC $a*$b^$a$c\n3 2\n", 0, "Line 2: Malformed line", nullptr, 0, {}, {}},
    {"ABC $a*$b^$a$c\n3 2 +1\n5 2 +2\n", 0, "Line 3: |c| != 1 in n*b^n+c", nullptr, 0, {}, {}},
    // Only the first line is tested for n < 2 and b < 2.
    {"ABC $a*$b^$a$c\n3 2 +1\n1 2 +1\n", 0, nullptr, "Read 2 terms n*2^n+1", 0, {}, {3, 1}},
    // Mixed bases: an error at the first differing line, comments counted.
    {"ABC $a*$b^$a$c\n3 2 +1\n# c\n\n5 3 +1\n",
     0,
     "Line 5: mismatched b in n*b^n+c",
     nullptr,
     0,
     {},
     {}},
    // With -b only that base is taken, even when the first line has another.
    {"ABC $a*$b^$a$c\n3 2 +1\n# c\n\n5 3 +1\n7 2 -1\n9 3 -1 trailing\n",
     3,
     nullptr,
     "Read 2 terms n*3^n+/-1",
     0,
     {9},
     {5}},
    {"ABC $a*$b^$a$c\n3 2 +5\n5 3 +1\n", 3, "Line 2: |c| != 1 in n*b^n+c", nullptr, 0, {}, {}},
    {"ABC $a*$b^$a$c\n1 2 +1\n5 3 +1\n", 3, "Line 2: n too small in n*b^n+c", nullptr, 0, {}, {}},
    // Lines of other bases are skipped without a test of c.
    {"ABC $a*$b^$a$c\n5 3 +1\n7 2 +9\n", 3, nullptr, "Read 1 term n*3^n+1", 0, {}, {5}},

    // Form B.
    {"ABC $a*2^$a+1 // Sieved to 1000000\n3\n5\n",
     0,
     nullptr,
     "Read 2 terms n*2^n+1",
     1000000,
     {},
     {3, 5}},
    {"ABC $a*2^$a+1 //1000\n3\n", 0, nullptr, "Read 1 term n*2^n+1", 0, {}, {3}},
    {"ABC $a*7^$a-1\n3\n5 and more\n", 0, nullptr, "Read 2 terms n*7^n-1", 0, {3, 5}, {}},
    {"ABC $a*2^$a+2\n3\n", 0, "Line 1: |c| != 1 in n*b^n+c", nullptr, 0, {}, {}},
    {"ABC $x*2^$a+1\n3\n", 0, "Line 1: Wrong ABC format", nullptr, 0, {}, {}},
    {"ABC $a*1^$a+1\n3\n", 0, "Line 1: b too small in n*b^n+c", nullptr, 0, {}, {}},
    {"ABC $a*2^$a+1\n3\nx5\n", 0, "Line 3: Malformed line", nullptr, 0, {}, {}},
    // -b naming another base: no line of the file is read.
    {"ABC $a*2^$a+1 // Sieved to 77\nnot a term\n", 5, nullptr, "Read 0 terms n*5^n+1", 77, {}, {}},
    {"ABC $a*2^$a+1\n3\n", 2, nullptr, "Read 1 term n*2^n+1", 0, {}, {3}},

    // Form C.
    {"ABC $a*3^$a$b\n4 +1\n6 -1\n", 0, nullptr, "Read 2 terms n*3^n+/-1", 0, {6}, {4}},
    {"ABC $a*3^$a+$b // Sieved to 5\n4 +1\n", 0, nullptr, "Read 1 term n*3^n+1", 5, {}, {4}},
    {"ABC $a*3^$a$b\n4 -1 x\n", 0, nullptr, "Read 1 term n*3^n-1", 0, {4}, {}},
    {"ABC $a*2^$b$b\n3 +1\n", 0, "Line 1: Wrong ABC format", nullptr, 0, {}, {}},
    {"ABC $a*2^$a$c\n3 +1\n", 0, "Line 1: Wrong ABC format", nullptr, 0, {}, {}},
    {"ABC $a*2^$a$b\n3\n", 0, "Line 2: Malformed line", nullptr, 0, {}, {}},
    {"ABC $a*2^$a$b\n3 +2\n", 0, "Line 2: |c| != 1 in n*b^n+c", nullptr, 0, {}, {}},
    {"ABC $a*0^$a$b\n3 +1\n", 0, "Line 1: b too small in n*b^n+c", nullptr, 0, {}, {}},

    // Headers that fit no form, and files without a header.
    {"XYZ\n", 0, "Line 1: Invalid ABC header", nullptr, 0, {}, {}},
    {"ABC $a*2x\n", 0, "Line 1: Invalid ABC header", nullptr, 0, {}, {}},
    {"ABC $a*2^$a\n", 0, "Line 1: Invalid ABC header", nullptr, 0, {}, {}},
    // %c of form C takes any character, the line end too.
    {"ABC $a*2^$a+$\n", 0, "Line 1: Wrong ABC format", nullptr, 0, {}, {}},
    {"", 0, "Line 0: Invalid ABC header", nullptr, 0, {}, {}},
    {"# only a comment\n\n", 0, "Line 2: Invalid ABC header", nullptr, 0, {}, {}},
    // Comments and blank lines before the header and between term lines.
    {"# sieve\n\n  ABC $a*2^$a-1\n3\n\n# x\n   \nzz\n",
     0,
     "Line 8: Malformed line",
     nullptr,
     0,
     {},
     {}},
};

class AbcReader : public ::testing::Test {
  protected:
    void SetUp() override {
        install_fatal_throw();
        reset_settings();
        reset_term_table();
        dir = make_temp_dir();
        path = dir + "/in.abc";
    }
    void TearDown() override { remove_temp_dir(dir); }

    // Reads text from the file; returns the screen output, fatal or not.
    std::string read(const std::string& text, bool* failed) {
        write_file(path, text);
        testing::internal::CaptureStdout();
        *failed = false;
        try {
            read_abc_file(path.c_str());
        } catch (const fatal_error&) {
            *failed = true;
        }
        return testing::internal::GetCapturedStdout();
    }

    std::string dir, path;
};

TEST_F(AbcReader, TableOfFiles) {
    for (const reader_case& c : cases) {
        SCOPED_TRACE(std::string("file:\n") + c.text);
        reset_settings();
        reset_term_table();
        settings.base = c.base_option;
        bool failed = false;
        std::string out = read(c.text, &failed);
        if (c.error != nullptr) {
            EXPECT_TRUE(failed);
            EXPECT_EQ(out, std::string("ERROR: ") + c.error + " in input file `" + path + "'.\n");
            continue;
        }
        EXPECT_FALSE(failed);
        EXPECT_EQ(out, std::string(c.summary) + " from ABC file `" + path + "'.\n");
        EXPECT_EQ(settings.pmin, c.pmin);
        EXPECT_EQ(
            std::vector<uint32_t>(terms.exponents[0], terms.exponents[0] + terms.term_count[0]),
            c.minus);
        EXPECT_EQ(
            std::vector<uint32_t>(terms.exponents[1], terms.exponents[1] + terms.term_count[1]),
            c.plus);
    }
}

TEST_F(AbcReader, ExponentRangeAndSignsStillFilter) {
    settings.nmin = 4;
    settings.nmax = 8;
    terms.sign_enabled[1] = 0;
    bool failed = false;
    std::string out = read("ABC $a*2^$a$b\n3 -1\n4 -1\n8 -1\n9 -1\n5 +1\n", &failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(out, "Read 2 terms n*2^n-1 from ABC file `" + path + "'.\n");
    EXPECT_EQ(terms.term_count[0], 2u);
    EXPECT_EQ(terms.term_count[1], 0u);
}

TEST_F(AbcReader, CommandLinePminOverridesTheHeader) {
    settings.pmin = 500;
    bool failed = false;
    std::string out = read("ABC $a*2^$a+1 // Sieved to 1000\n3\n", &failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(out, "WARNING: --pmin=500 from command line overrides pmin=1000 from `" + path +
                       "'\nRead 1 term n*2^n+1 from ABC file `" + path + "'.\n");
    EXPECT_EQ(settings.pmin, 500u);

    // The same number on both: no warning.
    reset_term_table();
    settings.pmin = 1000;
    out = read("ABC $a*2^$a+1 // Sieved to 1000\n3\n", &failed);
    EXPECT_EQ(out, "Read 1 term n*2^n+1 from ABC file `" + path + "'.\n");
    EXPECT_EQ(settings.pmin, 1000u);

    // A sieved-to number past 2^32 is read in full.
    reset_term_table();
    settings.pmin = 0;
    out = read("ABC $a*$b^$a$c // CW Sieved to: 18446744073709551615\n3 2 +1\n", &failed);
    EXPECT_EQ(settings.pmin, 18446744073709551615ull);
}

// A term line is read whatever the blanks before it, in every form; a cut
// last line (no line feed) is read with a warning naming the file.
TEST_F(AbcReader, LongBlankPrefixesAndACutLastLine) {
    const std::string blanks = std::string(200, ' ') + std::string(100, '\t');
    struct {
        std::string text;
        std::vector<uint32_t> minus, plus;
        bool cut;
    } rows[] = {
        {"ABC $a*$b^$a$c\n5 2 +1\n" + blanks + "7 2 -1\n9 2 +1\n", {7}, {5, 9}, false},
        {"ABC $a*2^$a+1\n3\n" + blanks + "5\n7\n", {}, {3, 5, 7}, false},
        {"ABC $a*2^$a$b\n" + blanks + "4 +1\n" + blanks + "6 -1\n", {6}, {4}, false},
        {blanks + "ABC $a*2^$a-1\n3\n", {3}, {}, false},
        {"ABC $a*2^$a-1\n3\n12", {3, 12}, {}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.substr(row.text.find_first_not_of(" \t")));
        reset_term_table();
        bool failed = false;
        std::string out = read(row.text, &failed);
        EXPECT_FALSE(failed) << out;
        EXPECT_EQ(out.find("WARNING: Last line of `" + path +
                           "' has no line feed: the file may have been cut short.\n") == 0,
                  row.cut)
            << out;
        EXPECT_EQ(
            std::vector<uint32_t>(terms.exponents[0], terms.exponents[0] + terms.term_count[0]),
            row.minus);
        EXPECT_EQ(
            std::vector<uint32_t>(terms.exponents[1], terms.exponents[1] + terms.term_count[1]),
            row.plus);
    }
}

TEST_F(AbcReader, MissingFileIsFatal) {
    testing::internal::CaptureStdout();
    std::string missing = dir + "/missing.abc";
    EXPECT_THROW(read_abc_file(missing.c_str()), fatal_error);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR: Failed to open input file `" + missing + "'.\n");
}

} // namespace
