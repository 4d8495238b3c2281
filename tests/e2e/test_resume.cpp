// Interrupted runs resumed from their checkpoint end with the same factors
// and the same output sieve as one uninterrupted run over the range: after a
// stop by a signal (restarting from the output sieve it wrote), and after
// the process was killed outright between saves (restarting from the input
// sieve with the factors file as known factors).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/test_util.h"

namespace {

// 300 terms n*3^n+-1; the range below takes the program a second or two.
void write_resume_sieve(const std::string& dir) {
    std::string text = "ABC $a*3^$a$b\n";
    for (unsigned n = 2000; n < 2150; n++)
        text += std::to_string(n) + " +1\n" + std::to_string(n) + " -1\n";
    write_file(dir + "/sieve.txt", text);
}

const char* const range_low = "1000000";
const char* const range_high = "6000000";

std::vector<std::string> range_args(std::vector<std::string> args) {
    args.insert(args.end(), {"-q", "-p", range_low, "-P", range_high});
    return args;
}

// Factors and output sieve of one uninterrupted run over the range, and
// how long it ran, so the interruptions land well inside the range on a
// machine of any speed.
struct reference_run {
    std::string dir;
    std::set<std::string> factors;
    std::string sieve;
    useconds_t interrupt_after_us;
};

const reference_run& reference() {
    static reference_run r = [] {
        reference_run ref;
        ref.dir = make_temp_dir();
        write_resume_sieve(ref.dir);
        auto begin = std::chrono::steady_clock::now();
        run_result result =
            run_program(ref.dir, range_args({"-i", "sieve.txt", "-o", "out.txt"}), 120);
        auto spent = std::chrono::steady_clock::now() - begin;
        ref.interrupt_after_us = static_cast<useconds_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(spent).count() / 4);
        EXPECT_EQ(result.exit_status, 0) << result.out;
        ref.factors = line_set(read_file(ref.dir + "/factors.txt"));
        ref.sieve = read_file(ref.dir + "/out.txt");
        remove_temp_dir(ref.dir);
        return ref;
    }();
    return r;
}

// Resuming line of the restart, and the prime it names.
std::string resumed_prime(const std::string& out) {
    std::smatch m;
    const std::regex resuming("Resuming from checkpoint pmin=([0-9]+) in `checkpoint\\.txt'\\.\n");
    if (!std::regex_search(out, m, resuming)) return "";
    return m[1];
}

} // namespace

TEST(resume, stop_by_signal_then_restart_matches_uninterrupted_run) {
    const reference_run& ref = reference();
    ASSERT_FALSE(ref.factors.empty());
    std::string dir = make_temp_dir();
    write_resume_sieve(dir);
    running_program program = start_program(dir, range_args({"-i", "sieve.txt", "-o", "out.txt"}));
    ASSERT_TRUE(wait_for_text(dir + "/kelvadra.log", "started:"));
    usleep(ref.interrupt_after_us);
    kill(program.pid, SIGTERM);
    run_result stopped = wait_program(program, 60);
    ASSERT_EQ(stopped.term_signal, SIGTERM) << "the range ended before the signal came:\n"
                                            << stopped.out;
    std::string checkpoint = read_file(dir + "/checkpoint.txt");
    ASSERT_EQ(checkpoint.substr(0, 5), "pmin=");

    // Continue from the sieve written at the stop.
    run_result resumed = run_program(dir, range_args({"-i", "out.txt", "-o", "final.txt"}), 120);
    EXPECT_EQ(resumed.exit_status, 0) << resumed.out;
    std::string p = resumed_prime(resumed.out);
    EXPECT_FALSE(p.empty()) << resumed.out;
    EXPECT_EQ(checkpoint.substr(0, 6 + p.size()), "pmin=" + p + ",");
    EXPECT_FALSE(file_exists(dir + "/checkpoint.txt"));
    EXPECT_EQ(line_set(read_file(dir + "/factors.txt")), ref.factors);
    EXPECT_EQ(read_file(dir + "/final.txt"), ref.sieve);
    remove_temp_dir(dir);
}

TEST(resume, killed_between_saves_then_restart_matches_uninterrupted_run) {
    const reference_run& ref = reference();
    std::string dir = make_temp_dir();
    write_resume_sieve(dir);
    // -s 0: a checkpoint at every block of primes.
    running_program program =
        start_program(dir, range_args({"-i", "sieve.txt", "-o", "out.txt", "-s", "0"}));
    ASSERT_TRUE(wait_for_text(dir + "/checkpoint.txt", "pmin="));
    usleep(ref.interrupt_after_us);
    kill(program.pid, SIGKILL);
    run_result killed = wait_program(program, 60);
    ASSERT_EQ(killed.term_signal, SIGKILL) << "the range ended before the kill:\n" << killed.out;

    // The checkpoint is whole even though the process died at any moment.
    run_result resumed = run_program(
        dir, range_args({"-i", "sieve.txt", "-k", "factors.txt", "-o", "out.txt"}), 120);
    EXPECT_EQ(resumed.exit_status, 0) << resumed.out;
    EXPECT_FALSE(resumed_prime(resumed.out).empty()) << resumed.out;
    EXPECT_FALSE(file_exists(dir + "/checkpoint.txt"));
    EXPECT_EQ(line_set(read_file(dir + "/factors.txt")), ref.factors);
    EXPECT_EQ(read_file(dir + "/out.txt"), ref.sieve);
    remove_temp_dir(dir);
}
