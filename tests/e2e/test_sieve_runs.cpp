// Whole sieve runs of the real program on small ABC files, on both code
// paths of the build (and the AVX2 path where the machine has it), checked against an independent
// computation: for every term, the smallest prime of the range that divides it (plain modular
// exponentiation; a term equal to the prime is kept).  The factors file (both forms), the factor
// lines on the screen (or none with -q) and the output sieve must all agree with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/reference_math.h"
#include "common/test_util.h"
#include "support/build_config.h"
#include "support/support.h"

namespace {

// The build's code-path switches; --avx2 where this machine supports it.
std::vector<const char*> path_switches() {
#if KV_BUILD_64
    std::vector<const char*> switches = {"--intel", "--amd"};
    if (has_avx2()) switches.push_back("--avx2");
    return switches;
#else
    return {"--no-sse2", "--sse2"};
#endif
}

struct term {
    uint32_t n;
    int c;
};

std::string term_string(uint32_t base, const term& t) {
    return std::to_string(t.n) + "*" + std::to_string(base) + "^" + std::to_string(t.n) +
           (t.c > 0 ? "+1" : "-1");
}

struct sieve_case {
    const char* name;
    uint32_t base;
    std::vector<term> terms;
    uint64_t pmin, pmax;
};

// The expected outcome: factor p for each removed term, the survivors.
struct outcome {
    std::set<std::string> normal_lines, multisieve_lines;
    std::set<std::string> survivors; // "n c"
};

outcome expected_outcome(const sieve_case& c) {
    outcome o;
    std::vector<uint64_t> primes = odd_primes(c.pmin, c.pmax);
    for (const term& t : c.terms) {
        uint64_t factor = 0;
        for (uint64_t p : primes) {
            if (!divides_term(t.n, c.base, t.c, p)) continue;
            if (!term_equals(t.n, c.base, t.c, p)) factor = p;
            break;
        }
        std::string text = term_string(c.base, t);
        if (factor != 0) {
            o.normal_lines.insert(std::to_string(factor) + " | " + text);
            o.multisieve_lines.insert("(" + text + ")%" + std::to_string(factor));
        } else {
            o.survivors.insert(std::to_string(t.n) + (t.c > 0 ? " +1" : " -1"));
        }
    }
    return o;
}

std::string abc_file(const sieve_case& c) {
    std::string text = "ABC $a*" + std::to_string(c.base) + "^$a$b\n";
    for (const term& t : c.terms)
        text += std::to_string(t.n) + (t.c > 0 ? " +1\n" : " -1\n");
    return text;
}

std::set<std::string> lines_of(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) lines.insert(line);
    return lines;
}

// Survivors as "n c" from an output sieve in any of the writer's forms.
std::set<std::string> survivors_of(const std::string& text, uint32_t base) {
    std::set<std::string> result;
    std::istringstream in(text);
    std::string header, line;
    std::getline(in, header);
    bool multisieve = header.rfind("ABC $a*$b^$a$c", 0) == 0;
    bool both = header.find("^$a$b") != std::string::npos;
    const char* one_sign = header.find("^$a+1") != std::string::npos ? " +1" : " -1";
    while (std::getline(in, line)) {
        unsigned n = 0, b = 0;
        int c = 0;
        if (multisieve) {
            EXPECT_EQ(std::sscanf(line.c_str(), "%u %u %d", &n, &b, &c), 3) << line;
            EXPECT_EQ(b, base);
        } else if (both) {
            EXPECT_EQ(std::sscanf(line.c_str(), "%u %d", &n, &c), 2) << line;
        } else {
            EXPECT_EQ(std::sscanf(line.c_str(), "%u", &n), 1) << line;
            c = one_sign[1] == '+' ? 1 : -1;
        }
        result.insert(std::to_string(n) + (c > 0 ? " +1" : " -1"));
    }
    return result;
}

// A kept line on the screen: it starts a line, or follows the carriage
// return of a status line that it overwrites (and pads with blanks).
bool shows_line(const std::string& out, const std::string& line) {
    for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) {
        bool starts = at == 0 || out[at - 1] == '\n' || out[at - 1] == '\r';
        size_t end = at + line.size();
        bool ends = end < out.size() && (out[end] == '\n' || out[end] == ' ');
        if (starts && ends) return true;
    }
    return false;
}

std::vector<sieve_case> sieve_cases() {
    std::vector<sieve_case> cases;
    sieve_case dense{"base 3, both signs, 100..159", 3, {}, 3, 1000};
    for (uint32_t n = 100; n < 160; n++) {
        dense.terms.push_back({n, +1});
        dense.terms.push_back({n, -1});
    }
    cases.push_back(dense);
    // 5 divides the base and takes the lane walk (nmax 9); 2*10^2-1 = 199
    // is a prime of the range and stays.
    sieve_case divisor{"base 10, n 2..9", 10, {}, 3, 600};
    for (uint32_t n = 2; n <= 9; n++) {
        divisor.terms.push_back({n, +1});
        divisor.terms.push_back({n, -1});
    }
    cases.push_back(divisor);
    std::mt19937 rng(4242);
    sieve_case sparse{"base 2, Cullen, sparse with dummies", 2, {}, 3, 20000};
    for (uint32_t n = 2; n < 6000; n++)
        if (rng() % 40 == 0) sparse.terms.push_back({n, +1});
    cases.push_back(sparse);
    sieve_case big_base{"base 4294967291, Woodall, primes from 1000", 4294967291u, {}, 1000, 30000};
    for (uint32_t n = 2; n < 3000; n++)
        if (rng() % 10 == 0) big_base.terms.push_back({n, -1});
    cases.push_back(big_base);
    return cases;
}

class sieve_run_test : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override { dir = make_temp_dir(); }
    void TearDown() override { remove_temp_dir(dir); }
};

// Every case on every code path, in the normal and the MultiSieve form,
// with and without -q and prefetch.
TEST_F(sieve_run_test, factors_and_survivors_match_an_independent_sieve) {
    int serial = 0;
    for (const sieve_case& c : sieve_cases()) {
        outcome expected = expected_outcome(c);
        ASSERT_FALSE(expected.normal_lines.empty()) << c.name;
        ASSERT_FALSE(expected.survivors.empty()) << c.name;
        for (const char* path_switch : path_switches()) {
            for (int variant = 0; variant < 3; variant++) {
                const bool multisieve = variant == 1;
                const bool quiet = variant == 2;
                SCOPED_TRACE(std::string(c.name) + " " + path_switch + (multisieve ? " -m" : "") +
                             (quiet ? " -q" : ""));
                std::string work = dir + "/run" + std::to_string(serial++);
                ASSERT_EQ(system(("mkdir -p '" + work + "'").c_str()), 0);
                write_file(work + "/in.txt", abc_file(c));
                std::vector<std::string> args = {
                    "-p",        std::to_string(c.pmin),
                    "-P",        std::to_string(c.pmax),
                    "-i",        "in.txt",
                    "-o",        "out.txt",
                    "-f",        "found.txt",
                    path_switch, variant == 2 ? "--prefetch" : "--no-prefetch"};
                if (multisieve) args.push_back("-m");
                if (quiet) args.push_back("-q");
                run_result r = run_program(work, args);
                ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
                EXPECT_EQ(r.out.find("DOES NOT DIVIDE"), std::string::npos) << r.out;
                EXPECT_EQ(lines_of(read_file(work + "/found.txt")),
                          multisieve ? expected.multisieve_lines : expected.normal_lines);
                EXPECT_EQ(survivors_of(read_file(work + "/out.txt"), c.base), expected.survivors);
                if (quiet) {
                    EXPECT_EQ(r.out.find(" | "), std::string::npos) << r.out;
                } else {
                    for (const std::string& line : expected.normal_lines)
                        EXPECT_TRUE(shows_line(r.out, line)) << line;
                }
            }
        }
    }
}

// The prefetch line at -v on every run; the timing lines at -vv only when
// the tables exceed the L2 size and no switch decided.
TEST_F(sieve_run_test, prefetch_choice_lines) {
    const sieve_case c = sieve_cases()[0];
    write_file(dir + "/in.txt", abc_file(c));
    struct line_case {
        std::vector<std::string> extra;
        const char* line;
        bool timed;
    };
    std::vector<line_case> cases = {
        {{"--prefetch", "-L", "1"}, "Using software prefetch.\n", false},
        {{"--no-prefetch", "-L", "1"}, "Not using software prefetch.\n", false},
        {{"-L", "8192"}, "Not using software prefetch.\n", false},
        {{"-L", "1"}, nullptr, true},
    };
#if KV_BUILD_64
    // The AVX2 step maps the timing values into its 32-bit arithmetic.
    if (has_avx2()) cases.push_back({{"--avx2", "-L", "1"}, nullptr, true});
#endif
    for (const line_case& lc : cases) {
        std::vector<std::string> args = {"-p",     "3",  "-P",        "1000", "-i",
                                         "in.txt", "-f", "found.txt", "-q",   "-vv"};
        args.insert(args.end(), lc.extra.begin(), lc.extra.end());
        run_result r = run_program(dir, args);
        ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("gmax=0,gmul=1,lmin=0,llen=0\n"), std::string::npos) << r.out;
        if (lc.line) {
            EXPECT_NE(r.out.find(lc.line), std::string::npos) << r.out;
        }
        size_t without = r.out.find("Best time without software prefetch: ");
        size_t with = r.out.find("Best time with software prefetch: ");
        EXPECT_EQ(without != std::string::npos, lc.timed) << r.out;
        EXPECT_EQ(with != std::string::npos, lc.timed) << r.out;
        if (lc.timed) {
            EXPECT_LT(without, with);
            bool decided = r.out.find("Using software prefetch.\n") != std::string::npos ||
                           r.out.find("Not using software prefetch.\n") != std::string::npos;
            EXPECT_TRUE(decided) << r.out;
        }
        std::remove((dir + "/found.txt").c_str());
    }
}

} // namespace
