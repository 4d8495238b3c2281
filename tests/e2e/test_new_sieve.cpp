// A new sieve through the real program: the builder's verbose lines, its
// tiny-prime factors written to the factors file but never to the screen
// while the main range's factors are shown again afterwards, the algebraic
// factors in the log file only, and terms equal to a prime kept and
// reported by both the builder and the main sieve; every form the program
// writes a new sieve in reads back; a stop during the build, which saves
// nothing, and a factors file that fails while it is held.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_util.h"

namespace {

std::vector<std::string> factor_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    static const std::regex factor("^[0-9]+ \\| [0-9]+\\*2\\^[0-9]+[-+]1$");
    for (std::string line; std::getline(in, line);)
        if (std::regex_match(line, factor)) lines.push_back(line);
    return lines;
}

unsigned long long leading_prime(const std::string& line) {
    return std::stoull(line);
}

TEST(NewSieveRun, TinyPrimesQuietThenMainRangeShown) {
    const std::string dir = make_temp_dir();
    // B = floor(sqrt(1000)) = 31: tiny primes 3..31, then the main range 32..400.
    run_result r = run_program(dir, {"-B", "-b", "2", "-n", "1", "-N", "1000", "-P", "400", "-v"});
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;

    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m,
                                  std::regex("Removed ([0-9]+) terms with algebraic factors.\n"
                                             "Removing tiny factors \\(3 <= p <= 31\\) from new "
                                             "sieve ...\n")))
        << r.out;
    const unsigned algebraic = static_cast<unsigned>(std::stoul(m[1]));
    EXPECT_EQ(r.out.find("even terms"), std::string::npos);

    std::vector<std::string> tiny, main_range;
    for (const std::string& line : factor_lines(read_file(dir + "/factors.txt")))
        (leading_prime(line) <= 31 ? tiny : main_range).push_back(line);
    ASSERT_FALSE(tiny.empty());
    ASSERT_FALSE(main_range.empty());
    // The builder's factors are only in the file; the main sieve's are shown.
    EXPECT_EQ(factor_lines(r.out), main_range);

    ASSERT_TRUE(std::regex_search(
        r.out, m,
        std::regex("Removed ([0-9]+) terms from new sieve in [0-9]+\\.[0-9][0-9] sec\\.\n")))
        << r.out;
    EXPECT_EQ(std::stoul(m[1]), algebraic + tiny.size());

    const std::string log = read_file(dir + "/kelvadra.log");
    EXPECT_NE(log.find("(4*2^4-1)%(2*2^2-1)\n"), std::string::npos) << log;
    EXPECT_EQ(r.out.find("(4*2^4-1)%"), std::string::npos);
    // 7 and 23 are tiny primes, 383 = 6*2^6-1 one of the main range; the
    // exponent 1 is not in a new sieve, so 1*2^1+1 = 3 is never named.
    EXPECT_EQ(r.out.find("1*2^1+1"), std::string::npos);
    for (const char* prime : {"2*2^2-1", "3*2^3-1", "6*2^6-1"}) {
        const std::string line = std::string(prime) + " is prime.\n";
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    remove_temp_dir(dir);
}

// A new sieve from n = 0, written in each of the three forms, reads back
// as the same terms, and a second save of them is the same file.
TEST(NewSieveRun, EveryWrittenFormReadsBack) {
    struct {
        const char* form;
        std::vector<std::string> args;
        const char* header;
    } cases[] = {
        {"MultiSieve", {"-m"}, "ABC $a*$b^$a$c // CW Sieved to: 1000\n"},
        {"both signs", {}, "ABC $a*2^$a$b // Sieved to 1000 with kelvadra\n"},
        {"Cullen", {"-C"}, "ABC $a*2^$a+1 // Sieved to 1000 with kelvadra\n"},
        {"Woodall", {"-W"}, "ABC $a*2^$a-1 // Sieved to 1000 with kelvadra\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        const std::string dir = make_temp_dir();
        std::vector<std::string> args = {"-B", "-b", "2", "-N", "1000", "-q", "-o", "o.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result built = run_program(dir, args);
        ASSERT_EQ(built.exit_status, 0) << built.out;
        const std::string written = read_file(dir + "/o.txt");
        EXPECT_EQ(written.rfind(c.header, 0), 0u) << written.substr(0, 80);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(built.out, m, std::regex("Wrote ([0-9]+) terms")))
            << built.out;

        // Read back and saved again at once (-P just above the sieved-to prime).
        args = {"-i", "o.txt", "-o", "again.txt", "-q", "-P", "1001"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result read = run_program(dir, args);
        EXPECT_EQ(read.exit_status, 0) << read.out;
        EXPECT_TRUE(contains(read.out, "Read " + m[1].str() + " terms")) << read.out;
        std::string again = read_file(dir + "/again.txt");
        ASSERT_NE(again.find('\n'), std::string::npos) << again;
        EXPECT_EQ(again.substr(again.find('\n')), written.substr(written.find('\n')));
        remove_temp_dir(dir);
    }
}

} // namespace

namespace {

const std::string previous_sieve =
    "ABC $a*2^$a$b // Sieved to 1000 with kelvadra\n10023 -1\n10023 +1\n";

} // namespace

// A stop while the new sieve is being built saves nothing: the existing
// output sieve stays byte for byte and no checkpoint appears, while the
// stop report is printed and the process ends by the signal.  The stop
// acts inside the first tiny prime, whose hits take seconds here.
TEST(NewSieveRun, StopWhileBuildingSavesNothing) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/sieve.txt", previous_sieve);
    running_program program = start_program(
        dir, {"-B", "-b", "2", "-n", "2", "-N", "30000000", "-P", "5000", "-o", "sieve.txt", "-q"});
    // Lines in the factors file: the pass is under way, signals are caught.
    ASSERT_TRUE(wait_for_text(dir + "/factors.txt", " | "));
    kill(program.pid, SIGTERM);
    run_result r = wait_program(program, 120);
    EXPECT_EQ(r.term_signal, SIGTERM) << r.out;
    EXPECT_TRUE(contains(r.out, "stopped: at p=3 because SIGTERM was received.\n")) << r.out;
    EXPECT_TRUE(contains(read_file(dir + "/kelvadra.log"),
                         "stopped: at p=3 because SIGTERM was received.\n"));
    EXPECT_FALSE(contains(r.out, "to ABC file")) << r.out;
    EXPECT_EQ(read_file(dir + "/sieve.txt"), previous_sieve);
    EXPECT_FALSE(file_exists(dir + "/checkpoint.txt"));
    remove_temp_dir(dir);
}

// The factors file held open during the build fails as the per-line file
// does: at a write once its buffer is full, or at the flush that ends the
// pass; the run ends with the same error before any sieve is written.
TEST(NewSieveRun, FailedWriteOfTheHeldFactorsFileIsFatal) {
    for (const char* nmax : {"1000", "400000"}) {
        SCOPED_TRACE(nmax);
        const std::string dir = make_temp_dir();
        write_file(dir + "/sieve.txt", previous_sieve);
        run_result r = run_program(dir, {"-B", "-b", "2", "-n", "2", "-N", nmax, "-P", "1000", "-o",
                                         "sieve.txt", "-f", "/dev/full", "-q"});
        EXPECT_EQ(r.exit_status, 1) << r.out;
        EXPECT_TRUE(ends_with(r.out, "ERROR: Could not write to factors file `/dev/full'.\n"))
            << r.out;
        EXPECT_EQ(read_file(dir + "/sieve.txt"), previous_sieve);
        EXPECT_FALSE(file_exists(dir + "/checkpoint.txt"));
        remove_temp_dir(dir);
    }
}
