// Sieve threads: a run with -t N gives the files and the screen of a run
// with one thread, byte for byte, on every code path the processor runs,
// and a threaded run stopped by SIGINT or SIGTERM or killed outright, then
// restarted with the same command, ends with the files of one
// uninterrupted one-thread run.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/reference_math.h"
#include "common/test_util.h"
#include "engine/engine.h"

namespace {

// An ABC file of the terms n*2^n+1 for n in [first, last] whose n mod step
// is 0, in the form of one base and one sign.
std::string cullen_input(uint32_t first, uint32_t last, uint32_t step) {
    std::string text = "ABC $a*2^$a+1\n";
    for (uint32_t n = first; n <= last; n++)
        if (n % step == 0) text += std::to_string(n) + "\n";
    return text;
}

// The same terms in the MultiSieve form, n b c on every line.
std::string multisieve_input(uint32_t base, uint32_t first, uint32_t last) {
    std::string text = "ABC $a*$b^$a$c\n";
    for (uint32_t n = first; n <= last; n++)
        for (const char* c : {" 1\n", " -1\n"})
            text += std::to_string(n) + " " + std::to_string(base) + c;
    return text;
}

// The screen output without the status lines, which come at moments of
// the clock: every line or overwritten part of one, without the blanks
// that pad a line over a status line.
std::vector<std::string> screen_lines(const std::string& out) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find_first_of("\r\n", at);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(at, end - at);
        line.erase(line.find_last_not_of(' ') + 1);
        if (!line.empty() && line.rfind("p=", 0) != 0) lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

// Switches of the code paths the running processor can run.
std::vector<std::string> runnable_path_switches() {
    std::vector<std::string> switches;
    for (uint32_t i = 0; i < code_path_count; i++)
        if (code_paths[i]->available())
            switches.push_back(std::string("--") + code_paths[i]->option_name);
    return switches;
}

struct run_files {
    int status;
    std::vector<std::string> screen;
    std::string factors;
    std::string sieve; // the output sieve
};

// Runs args in a fresh directory holding input (when not empty) as in.txt.
run_files run_in_fresh_dir(const std::string& input, const std::vector<std::string>& args) {
    std::string dir = make_temp_dir();
    if (!input.empty()) write_file(dir + "/in.txt", input);
    run_result r = run_program(dir, args);
    run_files files{r.exit_status, screen_lines(r.out), read_file(dir + "/found.txt"),
                    read_file(dir + "/out.txt")};
    EXPECT_EQ(r.err, "");
    remove_temp_dir(dir);
    return files;
}

struct thread_case {
    const char* name;
    std::string input; // in.txt; empty for a new sieve
    std::vector<std::string> args;
};

std::vector<thread_case> thread_cases() {
    const std::vector<std::string> files = {"-o", "out.txt", "-f", "found.txt"};
    auto with_files = [&files](std::vector<std::string> args) {
        args.insert(args.end(), files.begin(), files.end());
        return args;
    };
    return {
        // Primes below and above nmax/2: the direct and the lane walk.
        {"both signs, base 3, both walks", two_sign_sieve(3, 2000, 2151),
         with_files({"-i", "in.txt", "-p", "3", "-P", "2000000"})},
        {"Cullen form, base 2, scattered exponents, prefetch", cullen_input(10000, 14000, 7),
         with_files({"-i", "in.txt", "-p", "1000", "-P", "3000000", "--prefetch"})},
        {"Woodall alone, base 10, MultiSieve factor lines", two_sign_sieve(10, 500, 1501),
         with_files({"-i", "in.txt", "-W", "-m", "-p", "5", "-P", "1000000"})},
        {"MultiSieve input, base 5, quiet", multisieve_input(5, 1200, 1500),
         with_files({"-i", "in.txt", "-q", "-p", "7", "-P", "1500000"})},
        {"new sieve, base 2", "",
         with_files({"-B", "-b", "2", "-n", "2", "-N", "12000", "-P", "200000"})},
    };
}

} // namespace

TEST(threads, files_and_screen_equal_those_of_one_thread) {
    for (const thread_case& c : thread_cases()) {
        for (const std::string& path : runnable_path_switches()) {
            SCOPED_TRACE(std::string(c.name) + " " + path);
            std::vector<std::string> args = c.args;
            args.push_back(path);
            std::vector<std::string> one = args;
            one.insert(one.end(), {"-t", "1"});
            const run_files reference = run_in_fresh_dir(c.input, one);
            ASSERT_EQ(reference.status, 0);
            ASSERT_NE(reference.factors, "");
            for (const char* threads : {"2", "4", "0"}) {
                SCOPED_TRACE(std::string("-t ") + threads);
                std::vector<std::string> threaded = args;
                threaded.insert(threaded.end(), {"-t", threads});
                const run_files run = run_in_fresh_dir(c.input, threaded);
                EXPECT_EQ(run.status, 0);
                EXPECT_EQ(run.factors, reference.factors);
                EXPECT_EQ(run.sieve, reference.sieve);
                EXPECT_EQ(run.screen, reference.screen);
            }
        }
    }
}

// Work-file mode: the range of a work file is sieved by threads with the
// files of one thread.  The range resumes near its end from a checkpoint,
// so it takes moments; a Woodall term n*b^n-1 with a factor q there is
// planted by choosing b = (1/n)^(1/n) mod q (n prime to q - 1, so the n-th
// power is a bijection), among neighbours of the same base.
TEST(threads, work_file_range_equals_that_of_one_thread) {
    const uint64_t q = 1999999973; // prime; q - 1 = 2^2 * 499999993
    const uint64_t n = 3001;       // prime to q - 1
    const uint64_t n_inverse = reference_powmod(n, q - 2, q);
    // 1/n mod q - 1 by Euler: phi(q - 1) = 2 * 499999992.
    const uint64_t root = reference_powmod(n, 2 * 499999992 - 1, q - 1);
    ASSERT_EQ(n * root % (q - 1), 1u);
    const uint64_t b = reference_powmod(n_inverse, root, q);
    ASSERT_EQ(n % q * reference_powmod(b, n, q) % q, 1u);
    std::string input = "ABC $a*" + std::to_string(b) + "^$a$b\n";
    for (uint64_t m = 2800; m <= 3200; m++)
        input += std::to_string(m) + " +1\n" + std::to_string(m) + " -1\n";
    const std::string checkpoint =
        "pmin=1999000001,factor_count=0,cpu_secs=0.000,frac_done=0.500000,elapsed_secs=0.000\n";
    for (const std::string& path : runnable_path_switches()) {
        std::string reference;
        for (const char* threads : {"1", "3"}) {
            SCOPED_TRACE(path + " -t " + threads);
            std::string dir = make_temp_dir();
            write_file(dir + "/in.txt", input);
            write_file(dir + "/work.txt", "1 2\n");
            write_file(dir + "/checkpoint.txt", checkpoint);
            run_result r = run_program(dir, {"-i", "in.txt", "-o", "out.txt", "-f", "found.txt",
                                             "-q", path, "-t", threads});
            EXPECT_EQ(r.exit_status, 0) << r.out;
            EXPECT_EQ(read_file(dir + "/work.txt"), "");
            const std::string files =
                read_file(dir + "/found.txt") + "--\n" + read_file(dir + "/out.txt");
            EXPECT_NE(files.find(std::to_string(q) + " | " + std::to_string(n) + "*" +
                                 std::to_string(b) + "^" + std::to_string(n) + "-1"),
                      std::string::npos)
                << files;
            if (reference.empty())
                reference = files;
            else
                EXPECT_EQ(files, reference);
            remove_temp_dir(dir);
        }
    }
}

TEST(threads, verbose_code_path_line_names_the_threads) {
    std::string dir = make_temp_dir();
    write_file(dir + "/in.txt", two_sign_sieve(3, 2000, 2051));
    const std::vector<std::string> args = {"-v", "-i", "in.txt", "-p", "3", "-P", "20000"};
    std::vector<std::string> four = args;
    four.insert(four.end(), {"-t", "4"});
    run_result threaded = run_program(dir, four);
    EXPECT_EQ(threaded.exit_status, 0);
    EXPECT_TRUE(contains(threaded.out, "code path, 4 threads, L1 data cache") ||
                contains(threaded.out, "\n4 threads, L1 data cache"))
        << threaded.out;
    run_result single = run_program(dir, args);
    EXPECT_FALSE(contains(single.out, "thread")) << single.out;
    remove_temp_dir(dir);
}

namespace {

// About 1300 terms n*2^n+-1 over a range that takes one thread a second or
// two; saves at every block of primes.
const std::vector<std::string> stop_range = {"-q", "-s", "0", "-p", "1000", "-P", "5000000"};

std::vector<std::string> stop_command(const char* threads) {
    std::vector<std::string> args = {"-i", "sieve.txt", "-o", "sieve.txt", "-t", threads};
    args.insert(args.end(), stop_range.begin(), stop_range.end());
    return args;
}

struct stop_reference {
    std::string input;
    std::vector<std::pair<std::string, std::string>> files; // after the run with one thread
    int threaded_ms; // how long the uninterrupted run takes with -t 4
};

const stop_reference& uninterrupted() {
    static const stop_reference r = [] {
        stop_reference ref;
        std::string dir = make_temp_dir();
        run_result made = run_program(dir, {"-B", "-b", "2", "-n", "10000", "-N", "14000", "-P",
                                            "1000", "-q", "-o", "sieve.txt", "-f", "tiny.txt"});
        EXPECT_EQ(made.exit_status, 0) << made.out;
        ref.input = read_file(dir + "/sieve.txt");
        remove_temp_dir(dir);

        dir = make_temp_dir();
        write_file(dir + "/sieve.txt", ref.input);
        run_result one = run_program(dir, stop_command("1"));
        EXPECT_EQ(one.exit_status, 0) << one.out;
        ref.files = directory_contents(dir);
        remove_temp_dir(dir);

        dir = make_temp_dir();
        write_file(dir + "/sieve.txt", ref.input);
        auto begin = std::chrono::steady_clock::now();
        run_result four = run_program(dir, stop_command("4"));
        auto spent = std::chrono::steady_clock::now() - begin;
        EXPECT_EQ(four.exit_status, 0) << four.out;
        ref.threaded_ms =
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(spent).count());
        remove_temp_dir(dir);
        return ref;
    }();
    return r;
}

} // namespace

// Three interruptions of a run with four threads, at pseudo-random points
// of the range, each followed by the same command; the last one completes
// the range with the files of an uninterrupted run with one thread, byte
// for byte: no factor line lost or repeated.
TEST(threads, stopped_and_killed_runs_resume_to_the_one_thread_result) {
    const stop_reference& ref = uninterrupted();
    ASSERT_EQ(ref.files.size(), 2u); // factors.txt and sieve.txt
    std::mt19937 random(1616);
    for (int sig : {SIGINT, SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        std::string dir = make_temp_dir();
        write_file(dir + "/sieve.txt", ref.input);
        const int stops = interrupt_runs(dir, stop_command("4"), sig, random, 20,
                                         std::max(40, ref.threaded_ms / 4));
        EXPECT_GE(stops, 2) << "the range ended before most interruptions";
        run_result last = run_program(dir, stop_command("4"));
        EXPECT_EQ(last.exit_status, 0) << last.out;
        EXPECT_EQ(directory_contents(dir), ref.files);
        remove_temp_dir(dir);
    }
}
