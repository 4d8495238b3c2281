// Hard kills: a run that saves at every block of primes (-s 0) is killed
// with SIGKILL at pseudo-random moments, and once right after a checkpoint
// has been renamed into place, and restarted with the same command after
// every kill.  After each kill every file on disk must be whole (the output
// sieve a complete ABC file, the checkpoint one complete line, the factors
// file whole factor lines only, with every line of the killed run kept) and
// the files must agree: the saved sieve lacks exactly the terms whose
// factors below its sieved-to prime are in the factors file, and, when the
// output sieve is also the input, the checkpoint never runs ahead of it.
// The last restart runs to the end and must give the factors and the output
// sieve of one uninterrupted run, both when the restarts read the original
// input with the factors file as known factors and when the output sieve
// is written over its own input.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/test_util.h"

namespace {

// About 1300 terms n*2^n+-1; the range takes the program a second or more.
const std::vector<std::string> sieve_range = {"-q", "-s", "0", "-p", "1000", "-P", "5000000"};

std::vector<std::string> with_range(std::vector<std::string> args) {
    args.insert(args.end(), sieve_range.begin(), sieve_range.end());
    return args;
}

// Terms are kept as "n c", for example "10010 -1".
using term_set = std::set<std::string>;

// An output sieve read back: empty error when every line is whole and in
// the writer's two-sign form, the -1 terms first, each group ascending.
struct abc_file {
    std::string error;
    uint64_t sieved_to = 0;
    term_set terms;
};

abc_file parse_abc(const std::string& text) {
    static const std::regex header("ABC \\$a\\*2\\^\\$a\\$b // Sieved to ([0-9]+) with kelvadra");
    static const std::regex term("([0-9]+) ([+-]1)");
    abc_file f;
    if (text.empty() || text.back() != '\n') {
        f.error = "does not end with a whole line";
        return f;
    }
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    std::smatch m;
    if (!std::regex_match(line, m, header)) {
        f.error = "bad header: " + line;
        return f;
    }
    f.sieved_to = std::stoull(m[1]);
    int last_sign = -1;
    unsigned long last_n = 0;
    while (std::getline(in, line)) {
        if (!std::regex_match(line, m, term)) {
            f.error = "bad term line: " + line;
            return f;
        }
        int sign = m[2] == "+1" ? 1 : 0;
        unsigned long n = std::stoul(m[1]);
        if (sign < last_sign || (sign == last_sign && n <= last_n)) {
            f.error = "term out of order: " + line;
            return f;
        }
        last_sign = sign;
        last_n = n;
        f.terms.insert(m[1].str() + " " + m[2].str());
    }
    return f;
}

// A factors file read back: the smallest prime given for each term.
struct factors_file {
    std::string error;
    std::map<std::string, uint64_t> first_prime;
};

factors_file parse_factors(const std::string& text) {
    static const std::regex line_form("([0-9]+) \\| ([0-9]+)\\*2\\^([0-9]+)([+-]1)");
    factors_file f;
    if (!text.empty() && text.back() != '\n') f.error = "does not end with a whole line";
    std::istringstream in(text);
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (!std::regex_match(line, m, line_form) || m[2] != m[3]) {
            f.error = "bad factor line: " + line;
            return f;
        }
        std::string t = m[2].str() + " " + m[4].str();
        uint64_t p = std::stoull(m[1]);
        auto found = f.first_prime.find(t);
        if (found == f.first_prime.end() || p < found->second) f.first_prime[t] = p;
    }
    return f;
}

// The resume prime of a whole checkpoint line, 0 when the text is not one.
uint64_t checkpoint_prime(const std::string& text) {
    static const std::regex line_form(
        "pmin=([0-9]+),factor_count=[0-9]+,cpu_secs=[0-9]+\\.[0-9]{3},"
        "frac_done=[0-9]+\\.[0-9]{6},elapsed_secs=[0-9]+\\.[0-9]{3}\n");
    std::smatch m;
    if (!std::regex_match(text, m, line_form)) return 0;
    return std::stoull(m[1]);
}

// The sieve every run starts from, and the results of one uninterrupted
// run over the range; run_ms is how long that run took, so the kills land
// inside the range on a machine of any speed.
struct reference_run {
    std::string input;
    term_set input_terms;
    std::set<std::string> factor_lines;
    std::string sieve;
    term_set survivors;
    int run_ms = 0;
};

const reference_run& reference() {
    static const reference_run r = [] {
        reference_run ref;
        std::string dir = make_temp_dir();
        run_result made =
            run_program(dir, {"-B", "-b", "2", "-n", "10000", "-N", "14000", "-P", "1000", "-q",
                              "-o", "in.txt", "-f", "tiny-factors.txt"});
        EXPECT_EQ(made.exit_status, 0) << made.out;
        ref.input = read_file(dir + "/in.txt");
        ref.input_terms = parse_abc(ref.input).terms;
        auto begin = std::chrono::steady_clock::now();
        run_result result = run_program(dir, with_range({"-i", "in.txt", "-o", "out.txt"}));
        auto spent = std::chrono::steady_clock::now() - begin;
        EXPECT_EQ(result.exit_status, 0) << result.out;
        ref.run_ms =
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(spent).count());
        ref.factor_lines = line_set(read_file(dir + "/factors.txt"));
        ref.sieve = read_file(dir + "/out.txt");
        ref.survivors = parse_abc(ref.sieve).terms;
        remove_temp_dir(dir);
        return ref;
    }();
    return r;
}

// How the run is restarted after a kill.
struct restart_mode {
    const char* name;
    const char* sieve_name; // the output sieve
    bool sieve_is_input;    // the restart reads the saved sieve
    std::vector<std::string> args;
};

const restart_mode original_input_with_known_factors = {
    "original input, factors file as known factors", "out.txt", false,
    with_range({"-i", "in.txt", "-o", "out.txt", "-k", "factors.txt"})};
const restart_mode sieve_written_over_its_input = {
    "output sieve written over its input", "sieve.txt", true,
    with_range({"-i", "sieve.txt", "-o", "sieve.txt"})};

// Files in dir after a kill: each whole, and all of them in agreement.
void check_files_after_kill(const std::string& dir, const restart_mode& mode,
                            const reference_run& ref) {
    factors_file factors = parse_factors(read_file(dir + "/factors.txt"));
    EXPECT_EQ(factors.error, "");
    for (const auto& f : factors.first_prime)
        EXPECT_EQ(ref.input_terms.count(f.first), 1u) << f.first;

    std::string sieve_path = dir + "/" + mode.sieve_name;
    bool have_sieve = file_exists(sieve_path);
    abc_file sieve;
    if (have_sieve) {
        sieve = parse_abc(read_file(sieve_path));
        EXPECT_EQ(sieve.error, "") << mode.sieve_name;
        // Every term the sieve lacks has its factor below the sieved-to
        // prime on record, and every such factor's term is gone.
        for (const auto& t : ref.input_terms) {
            auto factor = factors.first_prime.find(t);
            bool factored_before =
                factor != factors.first_prime.end() && factor->second < sieve.sieved_to;
            EXPECT_EQ(sieve.terms.count(t) == 0, factored_before)
                << t << " in a sieve sieved to " << sieve.sieved_to;
        }
        for (const auto& t : sieve.terms)
            EXPECT_EQ(ref.input_terms.count(t), 1u) << t;
    }

    std::string checkpoint_path = dir + "/checkpoint.txt";
    if (file_exists(checkpoint_path)) {
        std::string text = read_file(checkpoint_path);
        uint64_t p = checkpoint_prime(text);
        EXPECT_GT(p, 1000u) << text;
        EXPECT_LT(p, 5000000u) << text;
        // Resuming the saved sieve from a prime beyond its sieved-to prime
        // would keep the terms factored in between.
        if (mode.sieve_is_input) {
            EXPECT_LE(p, sieve.sieved_to) << "checkpoint ahead of the saved sieve";
        }
    }

    // A killed process leaves its temporary file and the companion of its
    // run lock, which the next start takes over.
    static const std::regex leftover(
        "(out\\.txt|sieve\\.txt|checkpoint\\.txt)\\.tmp-[0-9]+|\\.(out|sieve)\\.txt\\.lock");
    const std::set<std::string> known = {"in.txt",         "out.txt",     "sieve.txt",
                                         "checkpoint.txt", "factors.txt", "kelvadra.log"};
    for (const auto& name : directory_names(dir)) {
        bool expected = known.count(name) != 0 || name.rfind(".run", 0) == 0 ||
                        std::regex_match(name, leftover);
        EXPECT_TRUE(expected) << "unexpected file " << name;
    }
}

// Kills pid at once when the checkpoint file is next replaced (a new file
// renamed into place: another inode or modification time).
void kill_after_checkpoint_save(const std::string& dir, int pid) {
    std::string path = dir + "/checkpoint.txt";
    struct stat before {};
    bool existed = stat(path.c_str(), &before) == 0;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
        struct stat now {};
        if (stat(path.c_str(), &now) == 0 && (!existed || now.st_ino != before.st_ino ||
                                              now.st_mtim.tv_sec != before.st_mtim.tv_sec ||
                                              now.st_mtim.tv_nsec != before.st_mtim.tv_nsec))
            break;
    }
    kill(pid, SIGKILL);
}

// Five kills, each followed by the checks and a restart of the same
// command; then a restart that completes the range.
void kill_and_restart(const restart_mode& mode, unsigned seed) {
    SCOPED_TRACE(mode.name);
    const reference_run& ref = reference();
    ASSERT_GT(ref.factor_lines.size(), 100u);
    ASSERT_GT(ref.survivors.size(), 100u);
    std::string dir = make_temp_dir();
    if (mode.sieve_is_input) {
        write_file(dir + "/sieve.txt", ref.input);
    } else {
        write_file(dir + "/in.txt", ref.input);
        write_file(dir + "/factors.txt", "");
    }

    // Each kill comes within a quarter of the uninterrupted run, so the
    // kills together cover much of the range and the last restart still
    // has work left.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> kill_ms(50, std::max(100, ref.run_ms / 4));
    int kills = 0;
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE("kill " + std::to_string(i + 1));
        std::string factors_before = read_file(dir + "/factors.txt");
        running_program program = start_program(dir, mode.args);
        if (i == 2)
            kill_after_checkpoint_save(dir, program.pid);
        else
            usleep(static_cast<useconds_t>(kill_ms(random)) * 1000);
        kill(program.pid, SIGKILL);
        run_result killed = wait_program(program, 60);
        if (killed.term_signal != SIGKILL) {
            EXPECT_EQ(killed.exit_status, 0) << killed.out;
            break;
        }
        kills++;
        std::string factors_after = read_file(dir + "/factors.txt");
        EXPECT_EQ(factors_after.compare(0, factors_before.size(), factors_before), 0)
            << "factor lines of an earlier run were lost";
        check_files_after_kill(dir, mode, ref);
    }
    EXPECT_GE(kills, 3) << "the range ended before most kills";

    run_result last = run_program(dir, mode.args);
    EXPECT_EQ(last.exit_status, 0) << last.out;
    EXPECT_TRUE(last.out.find("because range is complete.") != std::string::npos) << last.out;
    EXPECT_EQ(line_set(read_file(dir + "/factors.txt")), ref.factor_lines);
    EXPECT_EQ(read_file(dir + "/" + mode.sieve_name), ref.sieve);
    EXPECT_FALSE(file_exists(dir + "/checkpoint.txt"));
    // The temporary files the kills left were cleared by the later saves.
    for (const auto& name : directory_names(dir))
        EXPECT_EQ(name.find(".tmp-"), std::string::npos) << "left behind: " << name;
    // The lock companion a kill left behind was taken over and removed.
    EXPECT_FALSE(file_exists(dir + "/." + mode.sieve_name + ".lock"));
    remove_temp_dir(dir);
}

} // namespace

TEST(kill, restart_from_original_input_with_known_factors) {
    kill_and_restart(original_input_with_known_factors, 1201);
}

TEST(kill, restart_from_sieve_written_over_its_input) {
    kill_and_restart(sieve_written_over_its_input, 2203);
}
