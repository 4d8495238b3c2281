// Interrupted runs resumed with the same command end with the same files
// (output sieve, factors file, work file), byte for byte, as one
// uninterrupted run of that command, whatever -i and -o name: after a stop
// by a signal (a table of commands), and after the process was killed
// outright between saves.  The resume line says where the terms removed
// before the stop came from.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/test_util.h"

namespace {

const char* const range_low = "1000000";
const char* const range_high = "6000000";
// The primes the range factors with, below which a term counts as factored
// early and above which late.
const unsigned long long late_factor = 4500000;

std::vector<std::string> with_range(std::vector<std::string> args) {
    args.insert(args.end(), {"-q", "-p", range_low, "-P", range_high});
    return args;
}

// 300 terms n*3^n+-1; the range takes the program about a second.
std::string resume_sieve_text() {
    return two_sign_sieve(3, 2000, 2150);
}

// The factor lines of one uninterrupted run over the range, in order.
const std::vector<std::string>& range_factor_lines() {
    static const std::vector<std::string> lines = [] {
        std::string dir = make_temp_dir();
        write_file(dir + "/in.txt", resume_sieve_text());
        run_result r = run_program(dir, with_range({"-i", "in.txt"}));
        EXPECT_EQ(r.exit_status, 0) << r.out;
        std::vector<std::string> all;
        std::string text = read_file(dir + "/factors.txt");
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            all.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        remove_temp_dir(dir);
        return all;
    }();
    return lines;
}

// The term "n*3^n+c" of a factor line "p | n*3^n+c", and its prime.
std::string factor_term(const std::string& line) {
    return line.substr(line.find("| ") + 2);
}
unsigned long long factor_prime(const std::string& line) {
    return std::stoull(line.substr(0, line.find(' ')));
}

void write_input(const std::string& dir) {
    write_file(dir + "/in.txt", resume_sieve_text());
}
void write_input_as_sieve(const std::string& dir) {
    write_file(dir + "/sieve.txt", resume_sieve_text());
}

// The input and a known-factors file naming three of its terms.
void write_input_and_known(const std::string& dir) {
    write_input(dir);
    const std::vector<std::string>& lines = range_factor_lines();
    write_file(dir + "/known.txt", lines[0] + "\n" + lines[1] + "\n" + lines[5] + "\n");
}

// Only the terms without a factor in the range or with a late one, so a
// stop early in the range comes before the first factor.
void write_late_input(const std::string& dir) {
    std::string text = "ABC $a*3^$a$b\n";
    for (unsigned n = 2000; n < 2150; n++) {
        for (int c : {+1, -1}) {
            std::string term =
                std::to_string(n) + "*3^" + std::to_string(n) + (c > 0 ? "+1" : "-1");
            bool early = false;
            for (const std::string& line : range_factor_lines())
                if (factor_term(line) == term && factor_prime(line) < late_factor) early = true;
            if (!early) text += std::to_string(n) + (c > 0 ? " +1\n" : " -1\n");
        }
    }
    write_file(dir + "/in.txt", text);
}

// A work-file range resumed near its end (its start would take minutes).
void write_input_work_and_checkpoint(const std::string& dir) {
    write_input(dir);
    write_file(dir + "/work.txt", "1 2\n");
    write_file(dir + "/checkpoint.txt", "pmin=1990000001,factor_count=0,cpu_secs=0.000,"
                                        "frac_done=0.990000,elapsed_secs=0.000\n");
}

// The resume line of a restart's output, "" when there is none.
std::string resume_line(const std::string& out) {
    std::smatch m;
    static const std::regex line(
        "Resuming from checkpoint pmin=[0-9]+ in `checkpoint\\.txt'\\.[^\n]*");
    return std::regex_search(out, m, line) ? m.str() : "";
}

size_t line_count(const std::string& text) {
    return count_of(text, "\n");
}

struct resume_row {
    const char* name;
    void (*setup)(const std::string& dir);
    std::vector<std::string> args;
    const char* saved_sieve;    // named by the resume line; null: none is used
    bool drop_sieve_after_stop; // the output sieve is lost before the restart
    bool no_factor_before_stop; // the stop comes before the first factor
};

} // namespace

TEST(resume, stopped_run_resumed_by_the_same_command_ends_as_an_uninterrupted_one) {
    const resume_row rows[] = {
        {"input continued in place", write_input_as_sieve,
         with_range({"-i", "sieve.txt", "-o", "sieve.txt"}), "sieve.txt", false, false},
        {"input and output differ", write_input, with_range({"-i", "in.txt", "-o", "out.txt"}),
         "out.txt", false, false},
        {"output sieve lost after the stop", write_input,
         with_range({"-i", "in.txt", "-o", "out.txt"}), nullptr, true, false},
        {"known factors given", write_input_and_known,
         with_range({"-i", "in.txt", "-o", "out.txt", "-k", "known.txt"}), "out.txt", false, false},
        {"no output sieve, no factor before the stop", write_late_input,
         with_range({"-i", "in.txt"}), nullptr, false, true},
        {"work-file range",
         write_input_work_and_checkpoint,
         {"-i", "in.txt", "-o", "out.txt", "-q"},
         "out.txt",
         false,
         false},
    };
    ASSERT_GT(range_factor_lines().size(), 20u);
    for (const resume_row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string ref_dir = make_temp_dir();
        row.setup(ref_dir);
        auto begin = std::chrono::steady_clock::now();
        run_result uninterrupted = run_program(ref_dir, row.args);
        auto spent = std::chrono::steady_clock::now() - begin;
        ASSERT_EQ(uninterrupted.exit_status, 0) << uninterrupted.out;
        auto quarter = std::chrono::duration_cast<std::chrono::microseconds>(spent).count() / 4;

        std::string dir = make_temp_dir();
        row.setup(dir);
        running_program program = start_program(dir, row.args);
        ASSERT_TRUE(wait_for_text(dir + "/kelvadra.log", "started:"));
        usleep(static_cast<useconds_t>(quarter));
        kill(program.pid, SIGTERM);
        run_result stopped = wait_program(program, 60);
        ASSERT_EQ(stopped.term_signal, SIGTERM) << "the range ended before the signal came:\n"
                                                << stopped.out;
        ASSERT_TRUE(file_exists(dir + "/checkpoint.txt"));
        std::string factors_at_stop = read_file(dir + "/factors.txt");
        if (row.no_factor_before_stop) {
            ASSERT_EQ(factors_at_stop, "") << "the stop came after the first factor";
        } else if (row.saved_sieve == nullptr) {
            ASSERT_NE(factors_at_stop, "") << "the stop came before the first factor";
        }
        if (row.drop_sieve_after_stop) unlink((dir + "/out.txt").c_str());

        run_result resumed = run_program(dir, row.args);
        ASSERT_EQ(resumed.exit_status, 0) << resumed.out;
        std::string line = resume_line(resumed.out);
        if (row.saved_sieve != nullptr) {
            EXPECT_TRUE(ends_with(line, std::string(". Continuing the sieve saved in `") +
                                            row.saved_sieve + "'."))
                << resumed.out;
        } else {
            size_t removed = line_count(factors_at_stop);
            EXPECT_TRUE(ends_with(line, ". Removed " + std::to_string(removed) +
                                            (removed == 1 ? " term" : " terms") +
                                            " with factors in `factors.txt'."))
                << resumed.out;
        }
        EXPECT_EQ(directory_contents(dir), directory_contents(ref_dir));
        remove_temp_dir(ref_dir);
        remove_temp_dir(dir);
    }
}

TEST(resume, killed_between_saves_then_the_same_command_ends_as_an_uninterrupted_one) {
    std::string ref_dir = make_temp_dir();
    write_input(ref_dir);
    const std::vector<std::string> args = with_range({"-i", "in.txt", "-o", "out.txt", "-s", "0"});
    auto begin = std::chrono::steady_clock::now();
    run_result uninterrupted = run_program(ref_dir, args);
    auto spent = std::chrono::steady_clock::now() - begin;
    ASSERT_EQ(uninterrupted.exit_status, 0) << uninterrupted.out;

    std::string dir = make_temp_dir();
    write_input(dir);
    // -s 0: a checkpoint at every block of primes.
    running_program program = start_program(dir, args);
    ASSERT_TRUE(wait_for_text(dir + "/checkpoint.txt", "pmin="));
    usleep(static_cast<useconds_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(spent).count() / 4));
    kill(program.pid, SIGKILL);
    run_result killed = wait_program(program, 60);
    ASSERT_EQ(killed.term_signal, SIGKILL) << "the range ended before the kill:\n" << killed.out;

    // Factors found after the last save are on record but still in the
    // saved sieve: they are neither kept nor recorded twice.
    run_result resumed = run_program(dir, args);
    EXPECT_EQ(resumed.exit_status, 0) << resumed.out;
    EXPECT_NE(resume_line(resumed.out), "") << resumed.out;
    EXPECT_FALSE(file_exists(dir + "/checkpoint.txt"));
    EXPECT_EQ(read_file(dir + "/factors.txt"), read_file(ref_dir + "/factors.txt"));
    EXPECT_EQ(read_file(dir + "/out.txt"), read_file(ref_dir + "/out.txt"));
    remove_temp_dir(ref_dir);
    remove_temp_dir(dir);
}
