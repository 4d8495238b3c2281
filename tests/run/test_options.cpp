// Option loop: numeric, plain, signed and text arguments, their errors
// naming the option as written, counted and paired switches, parser
// rejections and the operand left behind the options.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sched.h>
#include <string>
#include <vector>

#include "run/settings.h"
#include "support/support.h"
#include "common/test_util.h"

namespace {

// An argument vector whose texts live as long as the object (the settings
// point into them).
struct arg_vector {
    // Owns the text. It must not change once pointers has been filled, because inserting or
    // growing would move the strings and leave the pointers dangling.
    std::vector<std::string> words;
    // One entry per word plus a closing null, so it is one longer than words. Option parsing may
    // reorder these entries while words keeps the order given.
    std::vector<char*> pointers;
    // Takes the arguments without a program name and adds it itself. Both vectors are complete
    // when the constructor returns, so the object can be used straight away, in place: a copy's
    // pointers would still refer to the strings of its source.
    explicit arg_vector(std::vector<std::string> args) : words(std::move(args)) {
        // The name has to go in before any address is taken, since inserting at the front shifts
        // every string. It also makes operand indexes start at 1, as in a real argument vector.
        words.insert(words.begin(), "kelvadra");
        for (auto& w : words)
            pointers.push_back(w.data());
        // The terminator that argv[argc] must hold; argc() leaves it out by counting words.
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
    // Hands out the live array rather than a copy, so after a parse it shows the order in which
    // the parser left the arguments.
    char** argv() { return pointers.data(); }
};

class options_test : public ::testing::Test {
  protected:
    // With fatal errors turned into exceptions, parse() can record an exit status instead of the
    // test process ending. Tests that parse more than once call reset_settings() again themselves,
    // as this runs once per test.
    void SetUp() override {
        install_fatal_throw();
        reset_settings();
        log_file_name = nullptr;
        status_line_length = 0;
    }
};

// Parses args; returns the screen output of a fatal error ("" when none)
// and the exit status (-1 when parsing returned).
struct parse_outcome {
    int status;
    std::string out;
    // Messages from the option parser itself; this program's own "ERROR: " lines arrive in out.
    std::string err;
};

// Takes the vector by reference because the settings keep pointers to its texts: the caller must
// keep args alive for as long as it reads text settings or operands.
parse_outcome parse(arg_vector& args) {
    parse_outcome outcome{-1, "", ""};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Only fatal_error is caught, so that both captures below are ended on the failing path too.
    // GoogleTest allows one capture per stream at a time, and one left open would break the next
    // parse.
    try {
        parse_options(args.argc(), args.argv());
    } catch (const fatal_error& e) {
        outcome.status = e.status;
    }
    outcome.out = testing::internal::GetCapturedStdout();
    outcome.err = testing::internal::GetCapturedStderr();
    return outcome;
}

using field_getter = std::function<uint64_t()>;

// Each getter reads the global settings when called, not when defined, so a table row can name its
// field before the parse that sets it. All widen to uint64_t to share one comparison.
const field_getter pmin = [] { return settings.pmin; };
const field_getter pmax = [] { return settings.pmax; };
const field_getter nmin = [] { return uint64_t{settings.nmin}; };
const field_getter nmax = [] { return uint64_t{settings.nmax}; };
const field_getter base = [] { return uint64_t{settings.base}; };
const field_getter save = [] { return uint64_t{settings.save_interval}; };
const field_getter dummy = [] { return uint64_t{settings.dummy_limit}; };
const field_getter l1 = [] { return uint64_t{settings.l1_option}; };
const field_getter l2 = [] { return uint64_t{settings.l2_option}; };
// The signed fields need a cast, as braces would reject the narrowing. A negative value wraps
// modulo 2^64: three -z give -3, which the table matches by casting its expected -3 in the same
// way.
const field_getter priority = [] { return static_cast<uint64_t>(settings.priority_level); };
const field_getter verbose = [] { return static_cast<uint64_t>(settings.verbose); };
const field_getter quiet = [] { return static_cast<uint64_t>(settings.quiet); };
const field_getter prefetch = [] { return static_cast<uint64_t>(settings.prefetch_choice); };
const field_getter code_path = [] { return static_cast<uint64_t>(settings.code_path); };
const field_getter threads = [] { return uint64_t{settings.threads}; };

struct value_case {
    std::vector<std::string> args;
    field_getter field;
    // Not compared in rows that expect an error, where it is just 0.
    uint64_t expected; // when error is null
    const char* error; // the fatal message after "ERROR: ", or null
};

// 2^64 - 1, both the largest value -P accepts and what "-p -1" wraps to.
const uint64_t u64_max = 18446744073709551615ull;

} // namespace

TEST_F(options_test, argument_values_and_errors) {
    // Several rows sit right at a limit. 18446744073e9 still fits in 64 bits while 2e19 does not.
    // In 1e0x2 the exponent is itself read with automatic base, so it is 1 * 10^2 = 100, and an
    // empty exponent as in 3e counts as zero. For --save, 71582789 * 60 = 4294967340 is 44 more
    // than 2^32, so a 32-bit product would have come out as 44.
    const value_case cases[] = {
        // Numeric arguments: automatic base and decimal exponents.
        {{"-p", "1e9"}, pmin, 1000000000, nullptr},
        {{"--pmin=1e9"}, pmin, 1000000000, nullptr},
        {{"-p1E9"}, pmin, 1000000000, nullptr},
        {{"-p", "1e0"}, pmin, 1, nullptr},
        {{"-p", "3e"}, pmin, 3, nullptr},
        {{"-p", "25e8"}, pmin, 2500000000ull, nullptr},
        {{"-p", "0x10"}, pmin, 16, nullptr},
        {{"-p", "010"}, pmin, 8, nullptr},
        {{"-p", "1e0x2"}, pmin, 100, nullptr},
        {{"-p", "0e99999"}, pmin, 0, nullptr},
        {{"-p", "-1"}, pmin, u64_max, nullptr},
        {{"-p", "5", "-p", "7"}, pmin, 7, nullptr},
        {{"--pmi=5"}, pmin, 5, nullptr},
        {{"-P", "18446744073709551615"}, pmax, u64_max, nullptr},
        {{"-P", "18446744073e9"}, pmax, 18446744073000000000ull, nullptr},
        {{"-P", "18446744073709551616"},
         pmax,
         0,
         "-P 18446744073709551616: argument is out of range."},
        {{"-P", "2e19"}, pmax, 0, "-P 2e19: argument is out of range."},
        {{"-P", "1e4294967296"}, pmax, 0, "-P 1e4294967296: argument is out of range."},
        {{"-n", "4294967295"}, nmin, 4294967295u, nullptr},
        {{"-N", "42e8"}, nmax, 4200000000u, nullptr},
        {{"-n", "4294967296"}, nmin, 0, "-n 4294967296: argument is out of range."},
        {{"-n", "43e8"}, nmin, 0, "-n 43e8: argument is out of range."},
        {{"-n", "-1"}, nmin, 0, "-n -1: argument is out of range."},
        {{"--nmax", "4294967296"}, nmax, 0, "--nmax 4294967296: argument is out of range."},
        {{"-p", "12x"}, pmin, 0, "-p 12x: argument is malformed."},
        {{"-p", "1e9x"}, pmin, 0, "-p 1e9x: argument is malformed."},
        {{"-p", "1.5"}, pmin, 0, "-p 1.5: argument is malformed."},
        {{"-p", "1.5e9"}, pmin, 0, "-p 1.5e9: argument is malformed."},
        {{"-p", "5e+"}, pmin, 0, "-p 5e+: argument is malformed."},
        {{"-p", "abc"}, pmin, 0, "-p abc: argument is malformed."},
        // -t: a numeric argument up to 1024 threads; 0 is one per CPU.
        {{}, threads, 1, nullptr},
        {{"-t", "0"}, threads, 0, nullptr},
        {{"--threads=1024"}, threads, 1024, nullptr},
        {{"-t", "0x10"}, threads, 16, nullptr},
        {{"-t", "1e3"}, threads, 1000, nullptr},
        {{"-t", "1025"}, threads, 0, "-t 1025: argument is out of range."},
        {{"-t", "2e3"}, threads, 0, "-t 2e3: argument is out of range."},
        {{"-t", "-1"}, threads, 0, "-t -1: argument is out of range."},
        {{"--threads", "4x"}, threads, 0, "--threads 4x: argument is malformed."},
        // The option is named as written, whatever came before.
        {{"--pmin=12x"}, pmin, 0, "--pmin 12x: argument is malformed."},
        {{"--pmi", "12x"}, pmin, 0, "--pmin 12x: argument is malformed."},
        {{"-P", "9", "--pmin=12x"}, pmin, 0, "--pmin 12x: argument is malformed."},
        {{"--pmax", "9", "-p", "12x"}, pmin, 0, "-p 12x: argument is malformed."},
        // Plain unsigned arguments: no checks, except -b below 2.
        {{"-b", "2"}, base, 2, nullptr},
        {{"-b", "0x11"}, base, 17, nullptr},
        {{"-b", "12abc"}, base, 12, nullptr},
        {{"-b", "4294967296"}, base, 4294967295u, nullptr},
        {{"-b", "1"}, base, 0, "-b 1: argument is out of range."},
        {{"-b", "0"}, base, 0, "-b 0: argument is out of range."},
        {{"-b", "abc"}, base, 0, "-b abc: argument is out of range."},
        {{"--base=1"}, base, 0, "--base 1: argument is out of range."},
        {{"-s", "0"}, save, 0, nullptr},
        {{"-s", "2"}, save, 120, nullptr},
        // Minutes become seconds without wrapping: "never" stays never.
        {{"-s", "-1"}, save, 4294967295ull * 60, nullptr},
        {{"--save=71582789"}, save, 4294967340ull, nullptr},
        {{"-d", "x"}, dummy, 0, nullptr},
        {{"-d", "010"}, dummy, 8, nullptr},
        {{"-l", "24"}, l1, 24, nullptr},
        {{"-L", "-1"}, l2, 4294967295u, nullptr},
        // Counted and paired switches.
        {{"-zzz"}, priority, static_cast<uint64_t>(-3), nullptr},
        {{"-zZ"}, priority, 0, nullptr},
        {{"-Z", "--raise-priority"}, priority, 2, nullptr},
        {{"-vv"}, verbose, 2, nullptr},
        {{"-q", "--quiet"}, quiet, 2, nullptr},
        {{"--prefetch", "--no-prefetch"}, prefetch, static_cast<uint64_t>(-1), nullptr},
        {{"--no-prefetch", "--prefetch"}, prefetch, 1, nullptr},
#if KV_BUILD_64
        {{"--intel", "--amd"}, code_path, 2, nullptr},
        {{"--amd", "--intel"}, code_path, 1, nullptr},
        {{"--amd", "--avx2"}, code_path, 3, nullptr},
        {{"--avx2", "--amd"}, code_path, 2, nullptr},
#else
        {{"--sse2", "--no-sse2"}, code_path, 1, nullptr},
        {{"--no-sse2", "--sse2"}, code_path, 2, nullptr},
#endif
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& a : c.args)
            label += a + " ";
        SCOPED_TRACE(label);
        // Without this a value from the row before could satisfy the next one. The row with no
        // arguments, which expects one thread, depends on the defaults being back.
        reset_settings();
        // Declared inside the loop but ahead of the parse, so the texts outlive both the parse and
        // the field check below.
        arg_vector args(c.args);
        parse_outcome outcome = parse(args);
        if (c.error) {
            EXPECT_EQ(outcome.status, 1);
            // Compares the whole screen output, so an extra warning or a second error line fails
            // the row as well.
            EXPECT_EQ(outcome.out, std::string("ERROR: ") + c.error + "\n");
        } else {
            // On an unexpected fatal error the captured message is printed, which shows why the
            // row was refused.
            EXPECT_EQ(outcome.status, -1) << outcome.out;
            EXPECT_EQ(c.field(), c.expected);
        }
    }
}

TEST_F(options_test, flags_and_file_names) {
    // Mixes separate arguments with the --output= form. The vector stays in scope for the string
    // checks below, which read through pointers into it.
    arg_vector args({"-C", "-W", "-B", "-m", "-R", "-h", "-i", "in.abc", "--output=out.abc", "-f",
                     "f.txt", "-w", "w.txt", "-c", "c.txt", "-u", "7", "-k", "known.txt"});
    ASSERT_EQ(parse(args).status, -1);
    EXPECT_EQ(settings.cullen, 1);
    EXPECT_EQ(settings.woodall, 1);
    EXPECT_EQ(settings.begin, 1);
    EXPECT_EQ(settings.multisieve, 1);
    EXPECT_EQ(settings.report_primes, 1);
    EXPECT_EQ(settings.help, 1);
    EXPECT_STREQ(settings.input_file, "in.abc");
    EXPECT_STREQ(settings.output_file, "out.abc");
    EXPECT_STREQ(settings.factors_file, "f.txt");
    EXPECT_STREQ(settings.work_file, "w.txt");
    EXPECT_STREQ(settings.checkpoint_file, "c.txt");
    EXPECT_STREQ(settings.uid, "7");
    EXPECT_STREQ(settings.known_file, "known.txt");

    // Nothing given: the defaults stay.
    reset_settings();
    // Only the program name is left, so argc is 1 and the final first_operand of 1 equals argc:
    // there are no operands.
    arg_vector none({});
    ASSERT_EQ(parse(none).status, -1);
    EXPECT_STREQ(settings.input_file, "sieve.txt");
    EXPECT_EQ(settings.output_file, nullptr);
    EXPECT_EQ(settings.factors_file, nullptr);
    // Held in seconds, while -s takes minutes: the default equals "-s 60".
    EXPECT_EQ(settings.save_interval, 3600u);
    EXPECT_EQ(settings.nmax, 4294967295u);
    EXPECT_EQ(settings.cullen + settings.woodall, 0);
    EXPECT_EQ(settings.first_operand, 1);
}

// An -A setting that cannot be applied warns once and leaves the affinity
// as it was: text that is not a number (not processor 0), a number -A
// cannot name, a processor this system does not offer.
TEST_F(options_test, affinity_not_applied_warns) {
    cpu_set_t original;
    // Process id 0 means the calling thread. This mask is the reference for the unchanged cases
    // and is put back at the end.
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    // The lowest processor in the mask and the lowest one outside it, -1 while not found. With a
    // mask of 0 to 3, offered becomes 0 and missing 4.
    int offered = -1, missing = -1;
    // Stops at 31 because the table below expects 32 to be refused on every system.
    for (int i = 0; i <= 31; i++) {
        if (CPU_ISSET(i, &original) && offered < 0) offered = i;
        if (!CPU_ISSET(i, &original) && missing < 0) missing = i;
    }
    if (offered < 0) GTEST_SKIP() << "no processor below 32 available";
    const std::string unchanged = "; the affinity is left unchanged.\n";
    struct affinity_case {
        std::string argument;
        std::string warning; // "" when the binding is made
    };
    std::vector<affinity_case> cases = {
        {"abc", "WARNING: -A abc: not a processor number" + unchanged},
        {"3x", "WARNING: -A 3x: not a processor number" + unchanged},
        {"", "WARNING: -A : not a processor number" + unchanged},
        {"32", "WARNING: Could not bind to processor 32" + unchanged},
        {"-1", "WARNING: Could not bind to processor -1" + unchanged},
        {std::to_string(offered), ""},
    };
    // A system offering all of 0 to 31 has no such processor, and the row is left out.
    if (missing >= 0)
        cases.push_back({std::to_string(missing), "WARNING: Could not bind to processor " +
                                                      std::to_string(missing) + unchanged});
    for (const affinity_case& c : cases) {
        SCOPED_TRACE("-A '" + c.argument + "'");
        // The row that binds successfully narrows the mask to one processor. Restoring it first
        // gives each row the full mask to start from, which the comparison with original relies
        // on.
        sched_setaffinity(0, sizeof original, &original);
        reset_settings();
        arg_vector args({"-A", c.argument});
        parse_outcome outcome = parse(args);
        EXPECT_EQ(outcome.status, -1);
        EXPECT_EQ(outcome.out, c.warning);
        cpu_set_t now;
        ASSERT_EQ(sched_getaffinity(0, sizeof now, &now), 0);
        // A successful binding leaves exactly one processor in the mask; after a warning the mask
        // must equal the one saved at the start.
        if (c.warning.empty())
            EXPECT_EQ(CPU_COUNT(&now), 1);
        else
            EXPECT_TRUE(CPU_EQUAL(&now, &original));
    }
    // Affinity belongs to the running thread, not to the fixture, so tests that follow in this
    // process would otherwise inherit the last row's binding.
    sched_setaffinity(0, sizeof original, &original);
}

TEST_F(options_test, parser_rejections_exit_with_status_1) {
    // The code path switches exist only in the build they apply to, so each build checks that the
    // other's are unknown options.
    const std::vector<std::vector<std::string>> rejected = {
        {"-x"},
        {"-p"},     // missing argument
        {"--pm=5"}, // ambiguous: pmin, pmax
        {"--no-such-option"},
        {"-p", "5", "--bogus"},
#if KV_BUILD_64
        {"--sse2"},
        {"--no-sse2"},
#else
        {"--intel"},
        {"--amd"},
        {"--avx2"},
#endif
    };
    for (const auto& words : rejected) {
        SCOPED_TRACE(words.back());
        reset_settings();
        arg_vector args(words);
        parse_outcome outcome = parse(args);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, ""); // no "ERROR: " line: the parser speaks on stderr
        // Only the presence of a message is checked, as its wording comes from the parser.
        EXPECT_NE(outcome.err, "");
    }
}

TEST_F(options_test, operands_are_moved_behind_the_options) {
    // The parser reorders the pointers to: kelvadra -p 5 -P 9 stray other. The options fill
    // indexes 1 to 4, so the first operand is at 5, and the operands keep their relative order.
    arg_vector args({"-p", "5", "stray", "-P", "9", "other"});
    ASSERT_EQ(parse(args).status, -1);
    EXPECT_EQ(settings.pmin, 5u);
    EXPECT_EQ(settings.pmax, 9u);
    ASSERT_EQ(settings.first_operand, 5);
    EXPECT_STREQ(args.argv()[settings.first_operand], "stray");
    EXPECT_STREQ(args.argv()[settings.first_operand + 1], "other");

    // "--" ends the options; what follows is an operand even if it looks like one.
    reset_settings();
    // Here argc is 4 and "--" itself is consumed at index 2, which puts the first operand at 3.
    // Had "-p" been taken as an option, it would have failed for lack of an argument.
    arg_vector dashes({"-v", "--", "-p"});
    ASSERT_EQ(parse(dashes).status, -1);
    EXPECT_EQ(settings.verbose, 1);
    ASSERT_EQ(settings.first_operand, 3);
    EXPECT_STREQ(dashes.argv()[3], "-p");
}
