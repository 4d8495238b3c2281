// The tiny-prime pass by residue classes against the pass that walks one
// whole period per prime, kept as the reference: over a table of new
// sieves (bases 2, 3, 10, one above 2^31, bases with a small order modulo
// many tiny primes or divisible by several, each sign alone and both,
// narrow ranges near 10^6, 10^9 and 2^32, wide ranges from n = 2 with
// terms equal to their prime, the MultiSieve form) the factors file, the
// screen and the survivors must be byte for byte the same.  Then the
// pass's status line, which measures the pass itself.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "primes/primes.h"
#include "progress/progress.h"
#include "run/settings.h"
#include "support/support.h"
#include "terms/term_table.h"
#include "common/test_util.h"

namespace {

struct pass_result {
    std::string out;     // screen output
    std::string factors; // factors-file text
    std::vector<uint32_t> kept[2];
    uint32_t factor_count = 0;
    uint64_t pmin = 0;
};

class TinyPrimes : public ::testing::Test {
  protected:
    void SetUp() override {
        install_fatal_throw();
        dir = make_temp_dir();
        factors_path = dir + "/factors.txt";
        saved_log = log_file_name;
        log_file_name = nullptr;
    }
    void TearDown() override {
        tiny_prime_method = phase1_prime;
        tiny_prime_buffering = true;
        log_file_name = saved_log;
        reset_events();
        remove_temp_dir(dir);
    }

    // A new sieve of base b over nmin..nmax (signs: 0 = -W, 1 = -C, 2 = both)
    // with the tiny primes up to min(sqrt(nmax), pmax), by method.
    pass_result build(void (*method)(uint64_t), uint32_t b, uint32_t nmin, uint32_t nmax,
                      uint64_t pmax, int signs, int multisieve) {
        reset_settings();
        reset_term_table();
        reset_events();
        settings.factors_file = factors_path.c_str();
        settings.multisieve = multisieve;
        set_new_sieve(b, nmin, nmax, pmax, signs);
        write_file(factors_path, "");
        tiny_prime_method = method;
        pass_result r;
        testing::internal::CaptureStdout();
        try {
            init_phase1_sieve();
        } catch (const fatal_error&) {
            ADD_FAILURE() << "fatal error while building";
        }
        r.out = testing::internal::GetCapturedStdout();
        r.factors = read_file(factors_path);
        for (int s = 0; s < 2; s++)
            r.kept[s].assign(terms.exponents[s], terms.exponents[s] + terms.term_count[s]);
        r.factor_count = factor_count;
        r.pmin = settings.pmin;
        return r;
    }

    std::string dir, factors_path;
    const char* saved_log = nullptr;
};

struct pass_case {
    const char* what;
    uint32_t base, nmin, nmax;
    uint64_t pmax;
    int signs;
    int multisieve;
};

TEST_F(TinyPrimes, ResidueClassesGiveTheFilesOfThePeriodWalk) {
    const pass_case cases[] = {
        {"base 2 from n = 2, terms equal to their prime", 2, 2, 60000, 60000, 2, 0},
        {"base 3 from n = 2, Woodall only", 3, 2, 40000, 40000, 0, 0},
        {"base 3, Cullen only, MultiSieve form", 3, 2, 40000, 40000, 1, 1},
        {"base 10", 10, 2, 50000, 50000, 2, 0},
        {"base above 2^31", 4294967291u, 2, 30000, 30000, 2, 0},
        {"base 1 mod 3, 5, 7, 11 and 13", 30031, 2, 40000, 40000, 2, 0},
        {"base -1 mod 3, 5, 7, 11 and 13", 30029, 2, 40000, 40000, 2, 0},
        {"base divisible by 3, 5, 17, 257", 4294967295u, 2, 30000, 30000, 2, 0},
        {"narrow near 10^6", 2, 1000000, 1004000, 1000, 2, 0},
        {"narrow near 10^9, base 5", 5, 1000000000, 1000020000, 700, 2, 0},
        {"narrow near 10^9, Cullen only", 2, 1000000000, 1000020000, 700, 1, 0},
        {"narrow at the top of the exponents", 3, 4294940000u, 4294967294u, 600, 2, 0},
    };
    for (const pass_case& k : cases) {
        SCOPED_TRACE(k.what);
        pass_result want =
            build(phase1_prime_by_period, k.base, k.nmin, k.nmax, k.pmax, k.signs, k.multisieve);
        pass_result got =
            build(phase1_prime, k.base, k.nmin, k.nmax, k.pmax, k.signs, k.multisieve);
        ASSERT_FALSE(want.factors.empty());
        EXPECT_TRUE(got.factors == want.factors) << "factors files differ";
        EXPECT_EQ(got.out, want.out);
        EXPECT_EQ(got.kept[0], want.kept[0]);
        EXPECT_EQ(got.kept[1], want.kept[1]);
        EXPECT_EQ(got.factor_count, want.factor_count);
        EXPECT_EQ(got.pmin, want.pmin);
    }
}

// A status event during the pass prints the status line of the pass: its
// prime and its own share done, from 2 to the bound, not the share of the
// main range that follows.
TEST_F(TinyPrimes, StatusLineShowsThePassItself) {
    reset_settings();
    reset_term_table();
    reset_events();
    settings.factors_file = factors_path.c_str();
    set_new_sieve(2, 2, 250000, 250000, 2); // bound 500
    // Start event as good as handled, the next status line due at once, and
    // a rate baseline a second old so the line is printed.
    take_event(event_start);
    event_pending = 0;
    next_report_time = 0;
    next_save_time = 0xFFFFFFFFu;
    rate_baseline = {2, primes_done, read_msecs() - 1000u};
    testing::internal::CaptureStdout();
    init_phase1_sieve();
    const std::string out = testing::internal::GetCapturedStdout();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        out, m, std::regex("p=([0-9]+), [0-9]+ p/sec, [0-9]+ factors, ([0-9.]+)% done, [^\r]*\r")))
        << out;
    const double p = std::stod(m[1]);
    EXPECT_LE(p, 500.0);
    EXPECT_NEAR(std::stod(m[2]), (p - 2.0) / (500.0 - 2.0) * 100.0, 0.051) << m[0];
    // The range and progress values are back for the main sieve.
    EXPECT_EQ(settings.pmax, 250000u);
    EXPECT_EQ(range_start, 0u);
}

} // namespace
