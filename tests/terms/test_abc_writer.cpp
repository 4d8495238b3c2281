// The ABC writer: the three file forms with dummies and factored terms left
// out, an empty live set, read-back through the reader, no output without a
// path, and the whole-file replacement: a good save leaves no temporary
// file, a failing one (missing or read-only directory, full file system)
// leaves the previous file as it was and says so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "primes/primes.h"
#include "run/settings.h"
#include "support/support.h"
#include "terms/term_table.h"
#include "common/test_util.h"

namespace {

// Six terms per sign at least (the minimum of either build).
const std::vector<uint32_t> minus_terms = {2, 4, 6, 8, 10, 12, 1000};
// Both lists rise and end with a jump of more than the dummy limit that build() sets (12 to 1000,
// 15 to 999), so a finished table gets dummies that must not show up in the file.
const std::vector<uint32_t> plus_terms = {3, 5, 7, 9, 11, 13, 15, 999};

// Live exponents by sign, in the order visited: n[0] for c = -1, n[1] for c = +1, the same
// indexing as terms.exponents.
struct live_terms {
    std::vector<uint32_t> n[2];
};

// Callback for for_each_live_term; context must point to a live_terms, which the caller owns.
void collect_live(uint32_t n, int c, void* context) {
    static_cast<live_terms*>(context)->n[sign_index(c)].push_back(n);
}

class AbcWriter : public ::testing::Test {
  protected:
    void SetUp() override {
        install_fatal_throw();
        reset_settings();
        reset_term_table();
        // l1_cache_kb is a global that outlives the test, so TearDown puts the old value back.
        saved_l1 = l1_cache_kb;
        l1_cache_kb = 16;
        dir = make_temp_dir();
        path = dir + "/out.abc";
    }
    void TearDown() override {
        l1_cache_kb = saved_l1;
        // A save at screen level 0 ends in a transient status line; its length must not carry over
        // into the next test's output.
        status_line_length = 0;
        remove_temp_dir(dir);
    }

    // A finished table of base 3 with dummies (limit 100) in the wide gaps.
    static void build(const std::vector<uint32_t>& minus, const std::vector<uint32_t>& plus) {
        // Starting from an empty table lets one test build several times. Apart from dummy_limit
        // the settings are left alone, so callers set multisieve beforehand.
        reset_term_table();
        terms.base = 3;
        for (uint32_t n : minus)
            add_term(n, -1);
        for (uint32_t n : plus)
            add_term(n, +1);
        // The limit has to be set before finish_term_table, which places the dummies.
        settings.dummy_limit = 100;
        finish_term_table();
    }
    // Marks the entry holding exponent n of sign s as factored.
    static void factor(uint32_t n, int s) {
        // The scan runs over entry_count, not term_count, because dummies take up entries too and
        // an exponent's place in the input list is not its index here. If no unmarked entry holds
        // n, nothing changes and no error is raised.
        for (uint32_t j = 0; j < terms.entry_count[s]; ++j)
            if (terms.exponents[s][j] == n && !test_bit(terms.eliminated[s], j))
                set_bit(terms.eliminated[s], j);
    }
    // Saves to the current path, which a test may change first, and returns the screen output; the
    // file itself is left for the caller to inspect.
    std::string write(int screen_level, uint64_t p) {
        testing::internal::CaptureStdout();
        write_abc_file(screen_level, p, path.c_str());
        return testing::internal::GetCapturedStdout();
    }

    uint32_t saved_l1 = 0;
    std::string dir, path;
};

TEST_F(AbcWriter, EachFormInLiveTermOrder) {
    struct form_case {
        // 1 asks for the form with the base on each line, even for a single sign. With 0, a lone
        // sign goes into the header and two signs add a $b column.
        int multisieve;
        bool minus, plus;
        const char* file;
        const char* message;
    };
    const form_case cases[] = {
        {0, false, true,
         "ABC $a*3^$a+1 // Sieved to 123456789012 with kelvadra\n3\n5\n9\n11\n13\n15\n999\n",
         "Wrote 7 terms n*3^n+1"},
        {0, true, false,
         "ABC $a*3^$a-1 // Sieved to 123456789012 with kelvadra\n2\n4\n6\n8\n10\n1000\n",
         "Wrote 6 terms n*3^n-1"},
        {0, true, true,
         "ABC $a*3^$a$b // Sieved to 123456789012 with kelvadra\n2 -1\n4 -1\n6 -1\n8 -1\n10 -1\n"
         "1000 -1\n3 +1\n5 +1\n9 +1\n11 +1\n13 +1\n15 +1\n999 +1\n",
         "Wrote 13 terms n*3^n+/-1"},
        {1, true, true,
         "ABC $a*$b^$a$c // CW Sieved to: 123456789012\n2 3 -1\n4 3 -1\n6 3 -1\n8 3 -1\n10 3 -1\n"
         "1000 3 -1\n3 3 +1\n5 3 +1\n9 3 +1\n11 3 +1\n13 3 +1\n15 3 +1\n999 3 +1\n",
         "Wrote 13 terms n*3^n+/-1"},
        {1, false, true,
         "ABC $a*$b^$a$c // CW Sieved to: 123456789012\n3 3 +1\n5 3 +1\n9 3 +1\n11 3 +1\n"
         "13 3 +1\n15 3 +1\n999 3 +1\n",
         "Wrote 7 terms n*3^n+1"},
    };
    for (const form_case& c : cases) {
        SCOPED_TRACE(c.message);
        // Must come before multisieve is set, or the reset would undo it.
        reset_settings();
        settings.multisieve = c.multisieve;
        build(c.minus ? minus_terms : std::vector<uint32_t>{},
              c.plus ? plus_terms : std::vector<uint32_t>{});
        // One term of each sign drops out, so 7 minus terms leave 6, 8 plus terms leave 7, and
        // both together 13. In a row without that sign the call finds nothing to mark.
        factor(12, 0);
        factor(7, 1);
        EXPECT_EQ(write(1, 123456789012ull),
                  std::string(c.message) + " to ABC file `" + path + "'.\n");
        EXPECT_EQ(read_file(path), c.file);
        // From the second row on, the save also replaces the file of the row before.
        EXPECT_EQ(directory_names(dir), std::vector<std::string>{"out.abc"});
    }
}

TEST_F(AbcWriter, EmptyLiveSetWritesTheHeaderAlone) {
    build(minus_terms, plus_terms);
    for (uint32_t n : minus_terms)
        factor(n, 0);
    for (uint32_t n : plus_terms)
        factor(n, 1);
    // The header still has the two-sign form and the message says +/-1: both follow the signs the
    // table was built with, not the terms still live.
    EXPECT_EQ(write(1, 5000), "Wrote 0 terms n*3^n+/-1 to ABC file `" + path + "'.\n");
    EXPECT_EQ(read_file(path), "ABC $a*3^$a$b // Sieved to 5000 with kelvadra\n");

    // One live term; the closing line as a transient status line.
    build({}, plus_terms);
    for (uint32_t n : plus_terms)
        if (n != 999) factor(n, 1);
    std::string out = write(0, 5000);
    // rfind with position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(out.rfind("Wrote 1 term n*3^n+1 to ABC file `", 0), 0u) << out;
    EXPECT_EQ(out.back(), '\r');
    EXPECT_EQ(read_file(path), "ABC $a*3^$a+1 // Sieved to 5000 with kelvadra\n999\n");
}

TEST_F(AbcWriter, EveryFormReadsBackToTheSameLiveTerms) {
    struct form_case {
        int multisieve;
        bool minus, plus;
    };
    const form_case cases[] = {
        {0, false, true}, {0, true, false}, {0, true, true}, {1, true, true}};
    for (const form_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "multisieve " << c.multisieve << " minus " << c.minus
                                        << " plus " << c.plus);
        reset_settings();
        settings.multisieve = c.multisieve;
        build(c.minus ? minus_terms : std::vector<uint32_t>{},
              c.plus ? plus_terms : std::vector<uint32_t>{});
        factor(4, 0);
        factor(999, 1);
        // Collected before the table is reset below, as the comparison needs the live terms of the
        // table that was written.
        live_terms written;
        for_each_live_term(collect_live, &written);
        write(1, 987654321);

        // Clearing both makes sure that pmin, base and exponents checked below come from the file.
        reset_settings();
        reset_term_table();
        testing::internal::CaptureStdout();
        read_abc_file(path.c_str());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(settings.pmin, 987654321u);
        EXPECT_EQ(terms.base, 3u);
        // The reader stores exponents in arrival order, so equality proves the order of the lines
        // as well as their values.
        for (int s = 0; s < 2; ++s)
            EXPECT_EQ(
                std::vector<uint32_t>(terms.exponents[s], terms.exponents[s] + terms.term_count[s]),
                written.n[s]);
    }
}

TEST_F(AbcWriter, NothingWithoutAPath) {
    build(minus_terms, {});
    testing::internal::CaptureStdout();
    // Called directly because write() passes the fixture's path.
    write_abc_file(1, 100, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(directory_names(dir).empty());
}

TEST_F(AbcWriter, MissingDirectoryIsAWarning) {
    build(minus_terms, {});
    path = dir + "/missing/out.abc";
    // The warning names the requested file, not a temporary one.
    EXPECT_EQ(write(1, 100), "WARNING: Failed to open output file `" + path + "'.\n");
    EXPECT_TRUE(directory_names(dir).empty());
}

// Differs from what the tests below try to save, in both the sieved-to number and the terms, so a
// replaced file would be noticed.
const char previous_sieve[] = "ABC $a*3^$a-1 // Sieved to 50 with kelvadra\n2\n4\n";

TEST_F(AbcWriter, ReadOnlyDirectoryKeepsThePreviousFile) {
    std::string sub = dir + "/ro";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    path = sub + "/out.abc";
    write_file(path, previous_sieve);
    bool mounted = false;
    if (geteuid() == 0) {
        // Permission bits do not stop root: make the directory a read-only
        // file system instead.
        std::string tmpfs = "mount -t tmpfs -o size=64k tmpfs '" + sub + "' 2>/dev/null";
        if (std::system(tmpfs.c_str()) != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
        mounted = true;
        // The new mount hides the file written above, so it is written again inside the tmpfs.
        write_file(path, previous_sieve);
        std::string ro = "mount -o remount,ro '" + sub + "' 2>/dev/null";
        if (std::system(ro.c_str()) != 0) {
            // GTEST_SKIP returns from the test, so the unmount has to happen first for TearDown to
            // be able to remove the directory.
            std::system(("umount '" + sub + "'").c_str());
            GTEST_SKIP() << "cannot remount the tmpfs read-only";
        }
    } else {
        // Mode 0555 forbids creating files here but not opening the existing out.abc, so the
        // expected failure shows that the writer starts with a new file.
        ASSERT_EQ(chmod(sub.c_str(), 0555), 0);
    }

    build(minus_terms, {});
    std::string out = write(1, 100);
    EXPECT_EQ(out, "WARNING: Failed to open output file `" + path + "'.\n");
    EXPECT_EQ(read_file(path), previous_sieve);
    EXPECT_EQ(directory_names(sub), std::vector<std::string>{"out.abc"});

    // The directory must be removable again before TearDown. The EXPECT checks above do not return
    // on failure, so this cleanup still runs.
    if (mounted)
        EXPECT_EQ(std::system(("umount '" + sub + "'").c_str()), 0);
    else
        chmod(sub.c_str(), 0755);
}

TEST_F(AbcWriter, FullFileSystemKeepsThePreviousFile) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    std::string sub = dir + "/full";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    std::string command = "mount -t tmpfs -o size=16k tmpfs '" + sub + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    path = sub + "/out.abc";
    write_file(path, previous_sieve);

    // About 100 KB of term lines: far more than the 16 KiB file system holds.
    std::vector<uint32_t> many;
    // 20000 exponents of six digits plus a line feed make 140000 bytes.
    for (uint32_t n = 100000; n < 120000; ++n)
        many.push_back(n);
    build(many, {});
    std::string out = write(1, 100);
    // Unlike in the read-only case the output can be opened here, and the failure comes while
    // writing, hence the other message.
    EXPECT_EQ(out, "WARNING: Could not write to output file `" + path + "'.\n");
    EXPECT_EQ(read_file(path), previous_sieve);
    // The partly written temporary file must be gone too.
    EXPECT_EQ(directory_names(sub), std::vector<std::string>{"out.abc"});

    EXPECT_EQ(std::system(("umount '" + sub + "'").c_str()), 0);
}

} // namespace
