// The real program's command line: help and its precedence, parser
// rejections, argument errors, the checks made before any sieve is loaded,
// the command-line file, per-process file names and the verbose code-path
// line.  None of these needs a sieve to run.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "run/settings.h"
#include "support/support.h"

namespace {

class cli_test : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override { dir = make_temp_dir(); }
    void TearDown() override { remove_temp_dir(dir); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
};

// Banner and usage text as the program prints them for -h.
std::string help_text() {
    reset_settings();
    status_line_length = 0;
    testing::internal::CaptureStdout();
    print_banner();
    print_usage();
    return testing::internal::GetCapturedStdout();
}

const char* const banner_text =
    "kelvadra 1.3.5 -- A sieve for Generalised Cullen/Woodall numbers n*b^n+/-1.\n"
    "Compiled with SMALL_P option for sieving 2 < p < n_max.\n";

} // namespace

TEST_F(cli_test, help_exits_0_before_the_argument_checks) {
    const std::string expected = help_text();
    const std::vector<std::vector<std::string>> lines = {
        {"-h"},
        {"--help"},
        {"stray", "-h", "-n", "5", "-N", "5"},
        {"-h", "-B"},
        {"-h", "-P", "18446744073709551615"},
    };
    for (const auto& args : lines) {
        SCOPED_TRACE(args[0]);
        run_result r = run_program(dir, args);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, "");
    }
    // Help writes no file: no log file name exists yet.
    EXPECT_FALSE(file_exists(path("kelvadra.log")));
}

TEST_F(cli_test, argument_errors_come_first_and_name_the_option) {
    struct {
        std::vector<std::string> args;
        const char* out;
    } cases[] = {
        {{"-h", "-p", "12x"}, "ERROR: -p 12x: argument is malformed.\n"},
        {{"-p", "1.5", "-h"}, "ERROR: -p 1.5: argument is malformed.\n"},
        {{"--nmax=4294967296", "-h"}, "ERROR: --nmax 4294967296: argument is out of range.\n"},
        {{"stray", "-b", "1"}, "ERROR: -b 1: argument is out of range.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        run_result r = run_program(dir, c.args);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.out, c.out); // before the banner
    }
    // These come before the log file name exists: nothing is logged.
    EXPECT_FALSE(file_exists(path("kelvadra.log")));
}

TEST_F(cli_test, parser_rejections_exit_1_without_banner) {
    const std::vector<std::vector<std::string>> lines = {
        {"-x"}, {"-p"}, {"--pm=5"}, {"--verbose=2"}, {"-h", "--no-such"},
    };
    for (const auto& args : lines) {
        SCOPED_TRACE(args.back());
        run_result r = run_program(dir, args);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err, "");
    }
}

TEST_F(cli_test, checks_before_the_sieve_is_loaded) {
    const std::string range = "Sieve range P0 <= p <= P1 must be in 2 < P0 < P1 < 2^31.\n";
    struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"stray"}, "Unhandled argument stray."},
        {{"-p", "5", "first", "-P", "100", "second"}, "Unhandled argument first."},
        {{"-n", "10", "-N", "10", "stray"}, "Unhandled argument stray."},
        {{"-n", "10", "-N", "10"}, "-n --nmin N0 and -N --nmax N1 must satisfy N0 < N1."},
        {{"-n", "11", "-N", "10"}, "-n --nmin N0 and -N --nmax N1 must satisfy N0 < N1."},
        {{"-n", "4294967295"}, "-n --nmin N0 and -N --nmax N1 must satisfy N0 < N1."},
        {{"-B", "-N", "100"}, "-b is a required argument when beginning a new sieve."},
        {{"-B", "-b", "2"}, "-N is a required argument when beginning a new sieve."},
        {{"-B", "-b", "2", "-n", "10", "-N", "1000", "-P", "2147483648"}, range},
        {{"-B", "-b", "2", "-n", "10", "-N", "3000000000"}, range},
        {{}, "Failed to open input file `sieve.txt'."},
        {{"-P", "1000", "-i", "other.abc"}, "Failed to open input file `other.abc'."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::remove(path("kelvadra.log").c_str());
        run_result r = run_program(dir, c.args);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.out.rfind(banner_text, 0), 0u) << r.out;
        EXPECT_TRUE(ends_with(r.out, "ERROR: " + c.message + "\n")) << r.out;
        // From the file names on, errors are logged too.
        EXPECT_NE(read_file(path("kelvadra.log")).find("ERROR: " + c.message), std::string::npos);
    }
    // A new sieve stopped by a check writes no sieve, factors or checkpoint.
    EXPECT_FALSE(file_exists(path("factors.txt")));
    EXPECT_FALSE(file_exists(path("checkpoint.txt")));
}

TEST_F(cli_test, uid_names_the_log_file) {
    run_result r = run_program(dir, {"-u", "7", "stray"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(read_file(path("kelvadra-7.log")).find("ERROR: Unhandled argument stray."),
              std::string::npos);
    EXPECT_FALSE(file_exists(path("kelvadra.log")));
}

TEST_F(cli_test, command_line_file_stands_in_for_no_arguments) {
    const std::string file = path("kelvadra-command-line.txt");

    write_file(file, "run -h\n");
    run_result r = run_program(dir, {});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "(Read 1 command line arguments from file `kelvadra-command-line.txt').\n" +
                         help_text());

    // The first word is the program name: "-p" is lost, "5" is an operand.
    write_file(file, "-p 5\n");
    r = run_program(dir, {});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_TRUE(ends_with(r.out, "ERROR: Unhandled argument 5.\n")) << r.out;

    // Any real argument and the file is not read.
    write_file(file, "run stray\n");
    r = run_program(dir, {"-h"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, help_text());
}

TEST_F(cli_test, verbose_code_path_fragment_continues_with_the_cache_line) {
    struct {
        std::vector<std::string> args;
        const char* line_start;
    } cases[] = {
#if KV_BUILD_64
        {{"-v", "--amd", "stray"}, "AMD code path, L1 data cache "},
        {{"-v", "--amd", "--intel", "stray"}, "Intel code path, L1 data cache "},
#else
        {{"-v", "--sse2", "stray"}, "SSE2 code path, L1 data cache "},
        {{"-v", "--no-sse2", "stray"}, "L1 data cache "},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line_start);
        run_result r = run_program(dir, c.args);
        EXPECT_EQ(r.exit_status, 1);
        // Banner, build line, then the code path and cache sizes on one line.
        std::string after_banner = r.out.substr(std::string(banner_text).size());
        EXPECT_EQ(after_banner.rfind("Compiled on ", 0), 0u) << r.out;
        std::string third = after_banner.substr(after_banner.find('\n') + 1);
        EXPECT_EQ(third.rfind(c.line_start, 0), 0u) << r.out;
    }
    // Without -v neither the build line nor the cache line appears.
    run_result quiet = run_program(dir, {"--prefetch", "stray"});
    EXPECT_EQ(quiet.out, std::string(banner_text) + "ERROR: Unhandled argument stray.\n");
}
