// The large-prime program stopped by SIGINT or SIGTERM, or killed outright,
// at pseudo-random points of a range across 2^32 (where the exponents stop
// exceeding p and the AVX2 path changes its arithmetic), with one and
// with four threads (on the AVX2 path where the processor has it), then
// given the same command again: the last run
// completes the range with the files of one uninterrupted one-thread run,
// byte for byte (no factor line lost or repeated).
//
// A factor just above 2^32 is planted: for a prime p = b^2 + b + 1 the base
// b has order 3 modulo p, so p divides b*b^b - 1 when b = 2 mod 3.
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

struct stop_case {
    std::string input;
    std::string low, high;
    std::vector<std::pair<std::string, std::string>> files; // of the one-thread run
    int one_thread_ms;
    std::string planted;
};

// The AVX2 path where the processor has it (its arithmetic changes at
// 2^32), else the default one.
std::string path_switch() {
    for (uint32_t i = 0; i < code_path_count; i++)
        if (std::string(code_paths[i]->option_name) == "avx2" && code_paths[i]->available())
            return "--avx2";
    return "";
}

std::vector<std::string> stop_command(const stop_case& c, const char* threads) {
    std::vector<std::string> args = {"-i", "sieve.txt", "-o", "sieve.txt", "-q", "-s",   "0",
                                     "-p", c.low,       "-P", c.high,      "-t", threads};
    if (!path_switch().empty()) args.push_back(path_switch());
    return args;
}

const stop_case& uninterrupted() {
    static const stop_case r = [] {
        stop_case c;
        uint64_t b = 65536;
        while (b % 3 != 2 || !is_prime_64(b * b + b + 1))
            b++;
        const uint64_t p = b * b + b + 1;
        c.planted = std::to_string(p) + " | " + std::to_string(b) + "*" + std::to_string(b) + "^" +
                    std::to_string(b) + "-1";
        c.input = "ABC $a*" + std::to_string(b) + "^$a$b\n";
        for (uint64_t n = b - 150; n < b + 150; n++)
            c.input += std::to_string(n) + " +1\n" + std::to_string(n) + " -1\n";
        c.low = std::to_string((uint64_t{1} << 32) - 12000000);
        c.high = std::to_string((uint64_t{1} << 32) + 12000000);
        std::string dir = make_temp_dir();
        write_file(dir + "/sieve.txt", c.input);
        auto begin = std::chrono::steady_clock::now();
        run_result one = run_program(dir, stop_command(c, "1"));
        auto spent = std::chrono::steady_clock::now() - begin;
        EXPECT_EQ(one.exit_status, 0) << one.out;
        c.one_thread_ms =
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(spent).count());
        c.files = directory_contents(dir);
        remove_temp_dir(dir);
        return c;
    }();
    return r;
}

} // namespace

TEST(large_prime_stops, stopped_and_killed_runs_resume_to_the_uninterrupted_result) {
    const stop_case& ref = uninterrupted();
    ASSERT_EQ(ref.files.size(), 2u); // factors.txt and sieve.txt
    ASSERT_NE(ref.files[0].second.find(ref.planted), std::string::npos) << ref.files[0].second;
    std::mt19937 random(2032);
    for (const char* threads : {"1", "4"}) {
        // The threaded run takes about a quarter of the time.
        const int run_ms = ref.one_thread_ms / (threads[0] == '1' ? 1 : 4);
        for (int sig : {SIGINT, SIGTERM, SIGKILL}) {
            SCOPED_TRACE(std::string("-t ") + threads + ", " + strsignal(sig));
            std::string dir = make_temp_dir();
            write_file(dir + "/sieve.txt", ref.input);
            const int stops = interrupt_runs(dir, stop_command(ref, threads), sig, random, 20,
                                             std::max(40, run_ms / 4));
            EXPECT_GE(stops, 2) << "the range ended before most interruptions";
            run_result last = run_program(dir, stop_command(ref, threads));
            EXPECT_EQ(last.exit_status, 0) << last.out;
            EXPECT_EQ(directory_contents(dir), ref.files);
            remove_temp_dir(dir);
        }
    }
}
