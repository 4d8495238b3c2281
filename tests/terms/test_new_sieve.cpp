// The new-sieve builder: whole new sieves against a reference computed here
// by other means (even terms, the algebraic rule enumerated per exponent,
// and the smallest tiny prime factor by plain modular exponentiation), then
// the edge cases of the three passes as a table: even and odd bases, the
// algebraic log lines, primes dividing the base, a term equal to its prime,
// pmax below the tiny-prime bound, and the verbose and quiet output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "progress/progress.h"
#include "run/settings.h"
#include "support/support.h"
#include "terms/term_table.h"
#include "common/reference_math.h"
#include "common/test_util.h"

namespace {

// Runs the real sieve builder inside a fixture that points the factors file and the log at a
// temporary directory, then gathers the screen text, both files and the term table into one
// result. A reference built from plain loops over exponents and primes predicts the survivors, the
// factor lines and the number of removals for the same input. One test compares the two in full,
// one checks chosen texts and exponents from a table, and one pins the verbose output. Settings
// and the term table are globals, so each case resets them before it builds.
struct build_result {
    std::string out;                  // screen output
    std::vector<std::string> factors; // factors-file lines, in file order
    std::string log;                  // log file text
    std::vector<uint32_t> kept[2];    // term table exponents, in arrival order
};

// Owns the strings that the global settings point into. The globals hold only c_str() pointers, so
// factors_path and log_path must not be reassigned while a test runs, and TearDown puts the old
// log name back before the strings are destroyed.
class NewSieve : public ::testing::Test {
  protected:
    void SetUp() override {
        install_fatal_throw();
        reset_settings();
        reset_term_table();
        dir = make_temp_dir();
        factors_path = dir + "/factors.txt";
        log_path = dir + "/kelvadra.log";
        saved_log = log_file_name;
        log_file_name = log_path.c_str();
        settings.factors_file = factors_path.c_str();
    }
    void TearDown() override {
        log_file_name = saved_log;
        remove_temp_dir(dir);
    }

    // Runs init_phase1_sieve as the driver does after -B -b base -n nmin
    // -N nmax [-P pmax] with the signs given (0 = -W, 1 = -C, 2 = both).
    build_result build(uint32_t base, uint32_t nmin, uint32_t nmax, uint64_t pmax, int signs) {
        // The two files are not emptied here. A test that loops over cases and inspects them has
        // to clear them before each call, or lines from an earlier case could be taken for this
        // one's.
        set_new_sieve(base, nmin, nmax, pmax, signs);
        testing::internal::CaptureStdout();
        build_result r;
        // Both ways out must end the capture, because googletest allows only one stdout capture at
        // a time. After a fatal error only the screen text is filled in, and ADD_FAILURE does not
        // stop the test, so the caller goes on to compare empty lists.
        try {
            init_phase1_sieve();
        } catch (const fatal_error&) {
            r.out = testing::internal::GetCapturedStdout();
            ADD_FAILURE() << "fatal error while building:\n" << r.out;
            return r;
        }
        r.out = testing::internal::GetCapturedStdout();
        std::istringstream lines(read_file(factors_path));
        for (std::string line; std::getline(lines, line);)
            r.factors.push_back(line);
        r.log = read_file(log_path);
        // Index 0 holds the -1 terms and index 1 the +1 terms. The exponents are copied unsorted,
        // so comparing them with the reference, which counts n upwards, also checks that the
        // builder adds them in ascending order.
        for (int s = 0; s < 2; s++)
            r.kept[s].assign(terms.exponents[s], terms.exponents[s] + terms.term_count[s]);
        return r;
    }

    std::string dir, factors_path, log_path;
    const char* saved_log = nullptr;
};

// ---- Reference ---------------------------------------------------------------

// m >= 2 with m^t = q exactly, else 0.
uint64_t exact_root(uint64_t q, uint32_t t) {
    // The floating-point root can be slightly off, so it only picks the candidates: the integers
    // from one below to one above it, but not below 2. For q = 64 and t = 3 these are 3, 4 and 5,
    // and 4 is confirmed exactly.
    const uint64_t guess =
        static_cast<uint64_t>(std::llround(std::pow(static_cast<double>(q), 1.0 / t)));
    for (uint64_t m = guess > 2 ? guess - 1 : 2; m <= guess + 1; m++) {
        // Stopping once v exceeds q keeps the product small: with q below 2^32, v stays far below
        // 2^64. A power that reaches q too early is multiplied again and passes it, so equality
        // means exactly t factors.
        uint64_t v = 1;
        for (uint32_t i = 0; i < t && v <= q; i++)
            v *= m;
        if (v == q) return m;
    }
    return 0;
}

// The builder's algebraic rule, enumerated per exponent: u = m^t * b^e with
// m >= 2, t >= 2 (odd for c = +1), b^(2e) <= nmax and t dividing e + u.
bool algebraic(uint32_t u, int c, uint32_t b, uint32_t nmax) {
    // h is b^e. The identity behind the rule is u*b^u = (m*b^((e+u)/t))^t: x^t-1 is divisible by
    // x-1 for every t, but x^t+1 by x+1 only for odd t.
    uint64_t h = 1;
    // Once b^e fails to divide u, no higher power can, so the loop may end there. With b >= 2, h
    // is at most the larger of b and nmax when it is squared, so h * h fits in 64 bits.
    for (uint32_t e = 0; h * h <= nmax && u % h == 0; e++, h *= b) {
        const uint64_t q = u / h;
        // As m is at least 2, t can stop when 2^t exceeds q. With b = 2 and c = -1, u = 4 succeeds
        // at e = 0, t = 2, since 4 = 2^2 and 2 divides 4. For u = 8, the cube 2^3 fails because 3
        // does not divide 8, and at e = 1, q = 4 fails because 2 does not divide 9.
        for (uint32_t t = 2; (1ull << t) <= q; t++)
            if ((e + u) % t == 0 && (c < 0 || t % 2 == 1) && exact_root(q, t) != 0) return true;
    }
    return false;
}

// removed counts every dropped term: even, algebraic or divisible by a tiny prime. Only the last
// kind adds a line to factors, so removed can be larger than factors.size().
struct reference {
    std::vector<uint32_t> kept[2];
    std::vector<std::string> factors; // sorted
    std::vector<std::string> prime_terms;
    uint32_t removed = 0;
};

reference compute_reference(uint32_t b, uint32_t nmin, uint32_t nmax, uint64_t pmax, int signs) {
    // Truncation gives the largest whole p to try: nmax = 1000 gives 31, while nmax = 9000 with
    // pmax = 40 gives 40. The prime 2 is left out because the parity test below covers it.
    const uint32_t bound = static_cast<uint32_t>(std::min(std::sqrt(double(nmax)), double(pmax)));
    std::vector<uint32_t> primes;
    for (uint32_t p = 3; p <= bound; p += 2)
        if (is_prime(p)) primes.push_back(p);
    reference r;
    for (int s = 0; s < 2; s++) {
        if ((s == 0 && signs == 1) || (s == 1 && signs == 0)) continue;
        const int c = s == 0 ? -1 : 1;
        // A new sieve holds no exponent below 2.
        for (uint32_t n = std::max(nmin, 2u); n <= nmax; n++) {
            // With b and n both odd, n*b^n is odd and adding or subtracting 1 makes it even. This
            // test comes before the primes, so such a term gets no factor line even if a tiny
            // prime divides it.
            if ((b % 2 == 1 && n % 2 == 1) || algebraic(n, c, b, nmax)) {
                r.removed++;
                continue;
            }
            uint32_t factor = 0;
            // The primes ascend, so the first proper divisor found is the smallest, which is the
            // one the factor line must name.
            for (uint32_t p : primes) {
                if (!divides_term(n, b, c, p)) continue;
                // A term equal to p is prime, so no later prime divides it, factor stays 0 and the
                // term is kept. For b = 2 and n = 2, the -1 term is 7 and survives, while the +1
                // term is 9 and is dropped by 3.
                if (term_equals(n, b, c, p)) {
                    r.prime_terms.push_back(std::to_string(n) + "*" + std::to_string(b) + "^" +
                                            std::to_string(n) + (c < 0 ? "-1" : "+1"));
                    continue;
                }
                factor = p;
                break;
            }
            if (factor == 0) {
                r.kept[s].push_back(n);
            } else {
                r.removed++;
                r.factors.push_back(std::to_string(factor) + " | " + std::to_string(n) + "*" +
                                    std::to_string(b) + "^" + std::to_string(n) +
                                    (c < 0 ? "-1" : "+1"));
            }
        }
    }
    // Lines were collected by sign and then by exponent, whereas the builder writes them by rising
    // prime. Sorting both sides as text makes them comparable, and duplicates still show up.
    std::sort(r.factors.begin(), r.factors.end());
    return r;
}

// The order check needs numbers, because as text "11" sorts before "5". A line that does not start
// with a number makes stoull throw.
uint64_t leading_prime(const std::string& line) {
    return std::stoull(line.substr(0, line.find(' ')));
}

// ---- Whole new sieves ----------------------------------------------------------

struct whole_case {
    uint32_t base, nmin, nmax;
    uint64_t pmax;
    int signs;
};

TEST_F(NewSieve, SurvivorsAndFactorsMatchAnIndependentComputation) {
    const whole_case cases[] = {
        {2, 10, 1000, 1000, 2},          {2, 10, 1000, 1000, 0},
        {2, 1, 3000, 3000, 1},           {3, 10, 1000, 1000, 2},
        {3, 0, 2500, 2500, 1},           {10, 1, 2000, 2000, 2},
        {10, 2, 1500, 1500, 0},          {15, 2, 900, 900, 2},
        {47, 2, 3000, 3000, 2},          {12, 2, 5000, 5000, 2},
        {4294967291u, 2, 2500, 2500, 2}, {2, 100000, 101000, 200000, 2}, // B = 316
        {5, 3000, 9000, 40, 2}, // pmax below sqrt(nmax): B = 40
    };
    for (const whole_case& k : cases) {
        SCOPED_TRACE("base " + std::to_string(k.base) + ", n " + std::to_string(k.nmin) + ".." +
                     std::to_string(k.nmax) + ", signs " + std::to_string(k.signs));
        // The factors path is assigned after the reset, as in SetUp, so that the reset cannot undo
        // it.
        reset_settings();
        reset_term_table();
        settings.factors_file = factors_path.c_str();
        write_file(factors_path, "");
        build_result got = build(k.base, k.nmin, k.nmax, k.pmax, k.signs);
        reference want = compute_reference(k.base, k.nmin, k.nmax, k.pmax, k.signs);

        EXPECT_EQ(got.kept[0], want.kept[0]);
        EXPECT_EQ(got.kept[1], want.kept[1]);
        std::vector<std::string> sorted_factors = got.factors;
        std::sort(sorted_factors.begin(), sorted_factors.end());
        EXPECT_EQ(sorted_factors, want.factors);
        // Checks file order on the unsorted lines. Equal primes are allowed, since one prime can
        // remove many terms. A failure here ends the whole test, not just this case.
        for (size_t i = 1; i < got.factors.size(); i++)
            ASSERT_LE(leading_prime(got.factors[i - 1]), leading_prime(got.factors[i]))
                << got.factors[i];
        // The global counter must include the even and algebraic removals that have no factor
        // line.
        EXPECT_EQ(factor_count, want.removed);
        for (const std::string& t : want.prime_terms)
            EXPECT_NE(got.out.find(t + " is prime.\n"), std::string::npos) << t;
        // The tiny primes have been applied: the main sieve starts above them.
        const uint64_t bound =
            static_cast<uint64_t>(std::min(std::sqrt(double(k.nmax)), double(k.pmax)));
        // pmin is capped at pmax: nmax = 1000 gives 32, but pmax = 40 with nmax = 9000 gives 40
        // rather than 41.
        EXPECT_EQ(settings.pmin, std::min(bound + 1, k.pmax));
        EXPECT_EQ(terms.base, k.base);
        EXPECT_EQ(run_phase, 2);
    }
}

// ---- Edge cases ------------------------------------------------------------------

struct edge_case {
    // An empty list checks nothing. The _w lists refer to the -1 terms and the _c lists to the +1
    // terms, and an exponent in neither the kept nor the gone list is left unchecked, so a row
    // need only name what it is about.
    const char* what;
    uint32_t base, nmin, nmax;
    uint64_t pmax;
    int signs;
    int verbose;
    std::vector<std::string> screen;     // lines the screen must show
    std::vector<std::string> not_screen; // texts the screen must not show
    std::vector<std::string> log;        // log texts that must be there
    std::vector<std::string> not_log;
    std::vector<std::string> factor;     // factors-file lines that must be there
    std::vector<std::string> not_factor; // texts no factors-file line may hold
    std::vector<uint32_t> kept_w, gone_w, kept_c, gone_c;
    uint64_t pmin;
};

TEST_F(NewSieve, EdgeCasesOfThePasses) {
    // Expected numbers can be worked out by hand. For base 2, sign -1 and n up to 100, the 6
    // algebraic exponents are 4, 16, 27, 36, 64 and 100. A pmin of 5 comes from sqrt(20) cut to 4,
    // plus 1, and 11 comes from sqrt(100) plus 1.
    const edge_case cases[] = {
        {"even base: no even pass, no message",
         2,
         10,
         20,
         20,
         2,
         1,
         {"Removing tiny factors (3 <= p <= 4) from new sieve ..."},
         {"even terms"},
         {},
         {},
         {},
         {},
         {},
         {},
         {},
         {},
         5},
        {"base 3: odd exponents are even terms, per sign; 3 divides the base",
         3,
         10,
         20,
         20,
         2,
         1,
         {"Removed 10 even terms without logging factors."},
         {},
         {},
         {},
         {},
         {" | "},
         {10, 12, 14, 18, 20},
         {11, 13, 15, 17, 19},
         {10, 12, 14, 16, 18, 20},
         {11, 13, 15, 17, 19},
         5},
        {"base 3, one sign",
         3,
         10,
         20,
         20,
         1,
         1,
         {"Removed 5 even terms without logging factors."},
         {},
         {},
         {},
         {},
         {},
         {},
         {},
         {10, 12},
         {11, 19},
         5},
        {"4*2^4-1 = (2*2^2)^2-1 is algebraic; 8 is not",
         2,
         2,
         100,
         100,
         0,
         1,
         {"Removed 6 terms with algebraic factors."},
         {"(4*2^4-1)"},
         {"(4*2^4-1)%(2*2^2-1)\n"},
         {"(8*2^8-1)%"},
         {},
         {"4*2^4-1"},
         {8},
         {4},
         {},
         {},
         11},
        {"4*2^4+1 has no algebraic factor (t = 2), 5 removes it",
         2,
         2,
         100,
         100,
         1,
         0,
         {},
         {},
         {},
         {"(4*2^4+1)"},
         {"5 | 4*2^4+1"},
         {},
         {},
         {},
         {},
         {4},
         11},
        {"algebraic and even terms get no factor line",
         3,
         2,
         100,
         100,
         2,
         0,
         {},
         {},
         {"(4*3^4-1)%(2*3^2-1)\n"},
         {},
         {"5 | 4*3^4+1"},
         {"4*3^4-1", "| 5*3^5", "| 7*3^7"},
         {},
         {4},
         {},
         {4},
         11},
        {"a term equal to its prime is kept and reported",
         2,
         2,
         100,
         100,
         2,
         0,
         {"2*2^2-1 is prime."},
         {"Remov"},
         {"2*2^2-1 is prime.\n"},
         {},
         {"3 | 2*2^2+1"},
         {"2*2^2-1"},
         {2},
         {},
         {},
         {2},
         11},
        // A sieve read back must hold them no more than the reader of the
        // MultiSieve form takes them.
        {"exponents 0 and 1 are never terms",
         2,
         0,
         100,
         100,
         2,
         0,
         {},
         {"1*2^1+1", "0*2^0"},
         {},
         {},
         {},
         {"| 0*", "| 1*"},
         {2},
         {0, 1},
         {},
         {0, 1},
         11},
        {"a base of 2^32 - 1 is logged unsigned",
         4294967295u,
         2,
         100,
         100,
         0,
         0,
         {},
         {},
         {"(4*4294967295^4-1)%(2*4294967295^2-1)\n"},
         {"*-"},
         {},
         {},
         {},
         {4},
         {},
         {},
         11},
        {"pmax below B + 1: pmin becomes pmax",
         2,
         10,
         10000,
         50,
         2,
         0,
         {},
         {},
         {},
         {},
         {},
         {},
         {},
         {},
         {},
         {},
         50},
        {"pmax a prime below B + 1",
         2,
         10,
         10000,
         97,
         2,
         0,
         {},
         {},
         {},
         {},
         {},
         {},
         {},
         {},
         {},
         {},
         97},
    };
    auto has = [](const std::vector<uint32_t>& v, uint32_t n) {
        return std::find(v.begin(), v.end(), n) != v.end();
    };
    for (const edge_case& k : cases) {
        SCOPED_TRACE(k.what);
        reset_settings();
        reset_term_table();
        settings.factors_file = factors_path.c_str();
        settings.verbose = k.verbose;
        write_file(factors_path, "");
        write_file(log_path, "");
        build_result got = build(k.base, k.nmin, k.nmax, k.pmax, k.signs);
        const std::string factors = read_file(factors_path);
        // The appended newline means the expected text must run to the end of a screen line,
        // though other text may precede it.
        for (const std::string& line : k.screen)
            EXPECT_NE(got.out.find(line + "\n"), std::string::npos) << got.out;
        for (const std::string& text : k.not_screen)
            EXPECT_EQ(got.out.find(text), std::string::npos) << got.out;
        for (const std::string& text : k.log)
            EXPECT_NE(got.log.find(text), std::string::npos) << got.log;
        for (const std::string& text : k.not_log)
            EXPECT_EQ(got.log.find(text), std::string::npos) << got.log;
        // Wanted factor lines must match a whole line, while the unwanted texts below are searched
        // for anywhere in the file.
        for (const std::string& line : k.factor)
            EXPECT_NE(std::find(got.factors.begin(), got.factors.end(), line), got.factors.end())
                << factors;
        for (const std::string& text : k.not_factor)
            EXPECT_EQ(factors.find(text), std::string::npos) << factors;
        for (uint32_t n : k.kept_w)
            EXPECT_TRUE(has(got.kept[0], n)) << n;
        for (uint32_t n : k.gone_w)
            EXPECT_FALSE(has(got.kept[0], n)) << n;
        for (uint32_t n : k.kept_c)
            EXPECT_TRUE(has(got.kept[1], n)) << n;
        for (uint32_t n : k.gone_c)
            EXPECT_FALSE(has(got.kept[1], n)) << n;
        EXPECT_EQ(settings.pmin, k.pmin);
    }
}

TEST_F(NewSieve, VerboseLinesInOrderAndQuietFlagRestored) {
    for (int quiet : {0, 2}) {
        SCOPED_TRACE(quiet);
        reset_settings();
        reset_term_table();
        settings.factors_file = factors_path.c_str();
        settings.quiet = quiet;
        settings.verbose = 1;
        // Starting at n = 10 keeps every term far above the tiny primes, so no "is prime" message
        // can break up the expected lines.
        build_result got = build(3, 10, 1000, 1000, 2);
        EXPECT_EQ(settings.quiet, quiet);
        // The prime generator's own size line may come first in the process.
        std::string out = std::regex_replace(got.out,
                                             std::regex("Using [0-9]+Kb for the Sieve of "
                                                        "Eratosthenes bitmap.\n"),
                                             "");
        reference want = compute_reference(3, 10, 1000, 1000, 2);
        const uint32_t even_count = 2 * 495; // 11, 13, ..., 999 per sign
        // The reference keeps one total, so the algebraic count is what remains after the even
        // terms and the factor lines. An odd exponent that is also algebraic counts as even only,
        // and the builder's messages must divide them the same way.
        const uint32_t algebraic_count =
            want.removed - even_count - static_cast<uint32_t>(want.factors.size());
        // Ends just before the elapsed time, which varies between runs. The fixed part is compared
        // as a prefix, and the regular expression further down checks only the form of the time.
        const std::string expected_head =
            "Removed " + std::to_string(even_count) +
            " even terms without logging factors.\n"
            "Removed " +
            std::to_string(algebraic_count) +
            " terms with algebraic factors.\n"
            "Removing tiny factors (3 <= p <= 31) from new sieve ...\n"
            "Removed " +
            std::to_string(want.removed) + " terms from new sieve in ";
        EXPECT_EQ(out.substr(0, expected_head.size()), expected_head);
        EXPECT_TRUE(std::regex_search(out, std::regex(" in [0-9]+\\.[0-9][0-9] sec\\.\n$"))) << out;
        // No factor line of the build reaches the screen, whatever the quiet flag.
        EXPECT_EQ(out.find(" | "), std::string::npos);
    }
    // Without -v nothing at all is printed.
    reset_settings();
    reset_term_table();
    settings.factors_file = factors_path.c_str();
    build_result silent = build(3, 10, 1000, 1000, 2);
    EXPECT_EQ(silent.out, "");
    EXPECT_EQ(settings.quiet, 0);
}

} // namespace
