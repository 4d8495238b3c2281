// Whole runs of the real program through the run driver: a new sieve, a
// sieve file continued over an explicit range, resuming from a checkpoint,
// the work file range after range, and an interrupted work range that
// keeps its line and resumes.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/test_util.h"

namespace {

class cli_run_test : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override { dir = make_temp_dir(); }
    void TearDown() override { remove_temp_dir(dir); }
    std::string path(const std::string& name) const { return dir + "/" + name; }

    // A new base-2 sieve of both signs, 10 <= n <= 1000, sieved to 1000, as
    // sieve.txt; the files of that run are removed.
    void make_sieve() {
        run_result r =
            run_program(dir, {"-B", "-b", "2", "-n", "10", "-N", "1000", "-q", "-o", "sieve.txt"});
        ASSERT_EQ(r.exit_status, 0) << r.out;
        ASSERT_TRUE(file_exists(path("sieve.txt")));
        std::remove(path("factors.txt").c_str());
        std::remove(path("kelvadra.log").c_str());
    }
    void write(const std::string& name, const std::string& text) { write_file(path(name), text); }
    std::string read(const std::string& name) const { return read_file(path(name)); }
};

std::string checkpoint_line(uint64_t p) {
    return "pmin=" + std::to_string(p) +
           ",factor_count=0,cpu_secs=0.000,frac_done=0.500000,elapsed_secs=0.000\n";
}

const char* const range_error =
    "ERROR: Sieve range P0 <= p <= P1 must be in 2 < P0 < P1 < 2^31.\n\n";

} // namespace

TEST_F(cli_run_test, new_sieve_ignores_p_and_never_reads_work_file_or_checkpoint) {
    write("work.txt", "garbage\n");
    write("checkpoint.txt", checkpoint_line(500));
    run_result r = run_program(dir, {"-B", "-b", "2", "-n", "10", "-N", "1000", "-q"});
    ASSERT_EQ(r.exit_status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "<= p <= 1000\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "stopped: at p=1000 because range is complete.")) << r.out;
    EXPECT_FALSE(contains(r.out, "Resuming"));
    EXPECT_FALSE(contains(r.out, "work file"));
    EXPECT_EQ(read("work.txt"), "garbage\n");
    const std::string factors = read("factors.txt");
    EXPECT_NE(factors, "");

    // A -p value changes nothing: the new sieve starts from 3 all the same.
    std::remove(path("factors.txt").c_str());
    r = run_program(dir, {"-B", "-b", "2", "-n", "10", "-N", "1000", "-q", "-p", "500"});
    ASSERT_EQ(r.exit_status, 0) << r.out;
    EXPECT_EQ(read("factors.txt"), factors);

    // -P ends the new sieve below nmax.
    r = run_program(dir, {"-B", "-b", "2", "-n", "10", "-N", "1000", "-q", "-P", "500"});
    ASSERT_EQ(r.exit_status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "stopped: at p=500 because range is complete.")) << r.out;
}

TEST_F(cli_run_test, continuing_a_sieve_file_over_an_explicit_range) {
    make_sieve();
    // Without -p the range starts where the file says it was sieved to.
    run_result r = run_program(dir, {"-P", "20000", "-q", "-o", "sieve.txt"});
    ASSERT_EQ(r.exit_status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, ", 1000 <= p <= 20000\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "stopped: at p=20000 because range is complete.")) << r.out;
    EXPECT_TRUE(contains(read("sieve.txt").substr(0, read("sieve.txt").find('\n')), "20000"));
    EXPECT_FALSE(file_exists(path("checkpoint.txt")));

    r = run_program(dir, {"-p", "30000", "-P", "40000", "-q"});
    ASSERT_EQ(r.exit_status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, ", 30000 <= p <= 40000\n")) << r.out;
}

TEST_F(cli_run_test, explicit_range_must_fit_the_build) {
    make_sieve();
    const std::vector<std::vector<std::string>> lines = {
        {"-p", "2", "-P", "100"},
        {"-p", "100", "-P", "100"},
        {"-P", "2147483648"},           // pmin 1000 from the file
        {"-P", "18446744073709551615"}, // accepted by the parser, not by the range check
    };
    for (const auto& args : lines) {
        SCOPED_TRACE(args.back());
        run_result r = run_program(dir, args);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_TRUE(ends_with(r.out, range_error)) << r.out;
    }
    // A sieve file that does not say how far it was sieved leaves pmin at 0.
    std::string text = read("sieve.txt");
    write("plain.abc", "ABC $a*2^$a$b\n" + text.substr(text.find('\n') + 1));
    run_result r = run_program(dir, {"-i", "plain.abc", "-P", "5000"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_TRUE(contains(r.out, range_error)) << r.out;
}

TEST_F(cli_run_test, explicit_range_resumes_from_a_checkpoint_inside_it) {
    make_sieve();
    write("checkpoint.txt", checkpoint_line(15000));
    run_result r = run_program(dir, {"-P", "20000", "-q"});
    ASSERT_EQ(r.exit_status, 0) << r.out;
    EXPECT_TRUE(contains(r.out,
                         "Resuming from checkpoint pmin=15000 in `checkpoint.txt'. Removed 0 "
                         "terms with factors in `factors.txt'.\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, ", 15000 <= p <= 20000\n")) << r.out;
    EXPECT_FALSE(file_exists(path("checkpoint.txt")));

    // A checkpoint at the lower end of the range is not inside it.
    write("checkpoint.txt", checkpoint_line(1000));
    r = run_program(dir, {"-P", "20000", "-q"});
    ASSERT_EQ(r.exit_status, 0) << r.out;
    EXPECT_FALSE(contains(r.out, "Resuming"));
    EXPECT_TRUE(contains(r.out, ", 1000 <= p <= 20000\n")) << r.out;
}

TEST_F(cli_run_test, work_file_ranges_one_after_another) {
    make_sieve();
    // The range resumes near its end, so it takes moments.
    write("work.txt", "1 2\nx\ny\n");
    write("checkpoint.txt", checkpoint_line(1999000001));
    run_result r = run_program(dir, {"-q"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_TRUE(contains(r.out, "Using range 1*10^9 <= p <= 2*10^9 from `work.txt'.\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Resuming from checkpoint pmin=1999000001 in `checkpoint.txt'."));
    EXPECT_TRUE(contains(r.out, "stopped: at p=2000000000 because range is complete.")) << r.out;
    EXPECT_TRUE(contains(r.out, "ERROR: Malformed first line in `work.txt'.\n")) << r.out;
    EXPECT_EQ(read("work.txt"), "x\ny\n");
    EXPECT_FALSE(file_exists(path("checkpoint.txt")));

    // With a uid the default work and checkpoint names carry it; the last
    // line done leaves an empty file and the run ends with status 0.
    write("work-7.txt", "1,2\n");
    write("checkpoint-7.txt", checkpoint_line(1999500001));
    r = run_program(dir, {"-q", "-u", "7"});
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "Resuming from checkpoint pmin=1999500001 in `checkpoint-7.txt'."));
    EXPECT_TRUE(contains(r.out, "No more work in `work-7.txt'.")) << r.out;
    EXPECT_EQ(read("work-7.txt"), "");
    EXPECT_FALSE(file_exists(path("checkpoint-7.txt")));
    EXPECT_TRUE(file_exists(path("kelvadra-7.log")));
    EXPECT_EQ(read("work.txt"), "x\ny\n");
}

TEST_F(cli_run_test, work_file_outcomes_before_any_sieving) {
    make_sieve();
    struct {
        const char* content; // null: no work file
        int status;
        std::string tail;
    } cases[] = {
        {"", 0, "No more work in `work.txt'."},
        {nullptr, 1, "ERROR: Failed to open input file `work.txt'.\n"},
        {"1 3\n", 1, range_error},
        {"2 1\n", 1, "ERROR: Bad range 2,1 in `work.txt'.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        std::remove(path("work.txt").c_str());
        if (c.content) write("work.txt", c.content);
        run_result r = run_program(dir, {"-q"});
        EXPECT_EQ(r.exit_status, c.status);
        EXPECT_TRUE(contains(r.out, c.tail)) << r.out;
        if (c.content) {
            EXPECT_EQ(read("work.txt"), c.content);
        }
    }
}

TEST_F(cli_run_test, interrupted_work_range_keeps_its_line_and_resumes) {
    make_sieve();
    write("work.txt", "1 2\n");
    write("checkpoint.txt", checkpoint_line(1950000001));
    running_program program = start_program(dir, {"-q"});
    // The log file is written at once (the screen may be buffered).
    ASSERT_TRUE(wait_for_text(path("kelvadra.log"), "started:", 60000));
    sleep(1);
    kill(program.pid, SIGINT);
    run_result r = wait_program(program);
    EXPECT_EQ(r.term_signal, SIGINT) << r.out;
    EXPECT_TRUE(contains(r.out, "because SIGINT was received.")) << r.out;
    EXPECT_EQ(read("work.txt"), "1 2\n");
    std::string checkpoint = read("checkpoint.txt");
    ASSERT_EQ(checkpoint.rfind("pmin=", 0), 0u) << checkpoint;
    uint64_t p = std::stoull(checkpoint.substr(5));
    EXPECT_GT(p, 1950000001u);
    EXPECT_LT(p, 2000000000u);

    r = run_program(dir, {"-q"});
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "Resuming from checkpoint pmin=" + std::to_string(p) + " in"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "No more work in `work.txt'.")) << r.out;
    EXPECT_EQ(read("work.txt"), "");
    EXPECT_FALSE(file_exists(path("checkpoint.txt")));
}

// A range goes from the work file with the blank lines before it, so it is
// sieved once, also when it was resumed; the lines after it stay.
TEST_F(cli_run_test, work_range_is_done_once_whatever_the_blank_lines_around_it) {
    make_sieve();
    struct {
        const char* content;
        int status;
        const char* left;
        const char* tail;
    } cases[] = {
        {"\n1 2", 0, "", "No more work in `work.txt'."},
        {"  \n1 2\n", 0, "", "No more work in `work.txt'."},
        {"1 2\n\n", 0, "\n", "No more work in `work.txt'."},
        {"1 2\n\n1 3\n", 1, "\n1 3\n", range_error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        write("work.txt", c.content);
        write("checkpoint.txt", checkpoint_line(1999800001));
        // A range sieved a second time would start from 10^9 and take
        // minutes: the timeout ends it.
        run_result r = run_program(dir, {"-q"}, 60);
        EXPECT_EQ(r.exit_status, c.status) << r.out;
        EXPECT_EQ(count_of(r.out, "Resuming from checkpoint pmin=1999800001"), 1u) << r.out;
        EXPECT_EQ(count_of(r.out, "because range is complete."), 1u) << r.out;
        EXPECT_TRUE(contains(r.out, c.tail)) << r.out;
        EXPECT_EQ(read("work.txt"), c.left);
        EXPECT_FALSE(file_exists(path("checkpoint.txt")));
    }
}

// A range resumed at a checkpoint prime starts at that prime: a factor q of
// a term, saved as the checkpoint, is still found.  1992582791 divides
// 11684*2^11684-1.
TEST_F(cli_run_test, work_range_resumed_at_a_factor_finds_it) {
    std::string sieve = "ABC $a*2^$a-1 // Sieved to 1000000 with kelvadra\n";
    for (int n = 11680; n <= 11692; n += 2)
        sieve += std::to_string(n) + "\n";
    write("sieve.txt", sieve);
    write("work.txt", "1 2\n");
    write("checkpoint.txt", checkpoint_line(1992582791));
    run_result r = run_program(dir, {"-q"});
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, ", 1992582791 <= p <= 2000000000\n")) << r.out;
    EXPECT_TRUE(contains(read("factors.txt"), "1992582791 | 11684*2^11684-1\n"))
        << read("factors.txt");
    EXPECT_EQ(read("work.txt"), "");
}

TEST_F(cli_run_test, command_line_file_gives_the_range) {
    make_sieve();
    write("kelvadra-command-line.txt", "run -p 5 -P 100\n");
    run_result r = run_program(dir, {});
    ASSERT_EQ(r.exit_status, 0) << r.out;
    EXPECT_EQ(r.out.rfind("(Read 4 command line arguments from file `kelvadra-command-line.txt').\n"
                          "kelvadra 1.3.5 -- ",
                          0),
              0u)
        << r.out;
    EXPECT_TRUE(contains(r.out, ", 5 <= p <= 100\n")) << r.out;
}
