// Exact verification of factors: the integer products and powers against
// the 128-bit reference and PARI/GP, factor_divides against GP over
// edge-biased primes, exponents and bases (fixed seed), and a hit that the
// sieve reports wrongly refused whatever state the engine's modulus
// context is in.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/reference_math.h"
#include "common/test_util.h"
#include "engine/engine.h"
#include "factors/factors.h"
#include "progress/progress.h"
#include "run/settings.h"
#include "support/support.h"
#include "terms/term_table.h"

namespace {

struct divide_case {
    uint32_t n, b;
    int c;
    uint64_t p;
};

// Answers of GP for each case (1 when p divides n*b^n+c), one line each.
std::vector<int> gp_divides(const std::vector<divide_case>& cases, const std::string& dir) {
    std::string script = dir + "/cases.gp";
    std::string text;
    for (const divide_case& k : cases)
        text += "print(Mod(" + std::to_string(k.n) + "," + std::to_string(k.p) + ")*Mod(" +
                std::to_string(k.b) + "," + std::to_string(k.p) + ")^" + std::to_string(k.n) +
                "+(" + std::to_string(k.c) + ")==0)\n";
    write_file(script, text + "quit\n");
    std::vector<int> answers;
    FILE* gp = popen(("gp -q -f " + script + " </dev/null 2>&1").c_str(), "r");
    if (gp == nullptr) return answers;
    char line[64];
    while (fgets(line, sizeof line, gp))
        answers.push_back(line[0] == '1' ? 1 : 0);
    pclose(gp);
    return answers;
}

// Primes of every size the verification meets: the smallest, both sides of
// 2^31 and 2^32, and random ones of every bit length up to the build's
// verification bound, each biased to the top and bottom of its length.
std::vector<uint64_t> edge_primes(std::mt19937_64& rng) {
    std::vector<uint64_t> primes = {3,          5,          7,         2147483647, 2147483659ull,
                                    4294967291, 4294967311, 1000000007};
    for (int bits = 3; bits <= 62; bits++) {
        uint64_t top = (1ull << bits) - 1;
        if (top > build_verify_limit) break;
        for (int k = 0; k < 3; k++) {
            uint64_t start = k == 0   ? top
                             : k == 1 ? (1ull << (bits - 1)) + 1
                                      : (rng() & top) | (1ull << (bits - 1));
            uint64_t p = start | 1;
            // Trial division is fast enough up to 2^40; above, any odd
            // number serves as a modulus for the exact check.
            if (bits <= 40)
                while (!is_prime(p))
                    p -= 2;
            if (p >= 3) primes.push_back(p);
        }
    }
    return primes;
}

} // namespace

TEST(ExactArithmetic, ProductsAndPowersMatchReferences) {
    std::mt19937_64 rng(20240601);
    std::vector<uint64_t> moduli = edge_primes(rng);
    moduli.push_back((1ull << 62) + 135); // above every bound: the arithmetic itself
    moduli.push_back((1ull << 63) - 25);
    for (uint64_t p : moduli) {
        const uint64_t edges[] = {0, 1, 2, p / 2, p - 2, p - 1};
        for (int i = 0; i < 40; i++) {
            uint64_t a = i < 6 ? edges[i] : rng() % p;
            uint64_t b = i < 6 ? edges[5 - i] : rng() % p;
            ASSERT_EQ(exact_mulmod(a, b, p), reference_mulmod(a, b, p))
                << a << "*" << b << "%" << p;
            ASSERT_EQ(exact_mulmod_portable(a, b, p), reference_mulmod(a, b, p))
                << a << "*" << b << "%" << p;
            uint32_t e = i < 6 ? static_cast<uint32_t>(edges[i]) : static_cast<uint32_t>(rng());
            ASSERT_EQ(exact_powmod(a, e, p), reference_powmod(a, e, p))
                << a << "^" << e << "%" << p;
        }
        // A base above the modulus is reduced first.
        EXPECT_EQ(exact_powmod(4294967295u, 3, p), reference_powmod(4294967295u % p, 3, p)) << p;
    }
}

// factor_divides against GP, with no modulus context open.  Half of the
// cases are true factors: terms small enough to compute exactly used as
// their own modulus, and for small primes the exponents near 2^32 (far
// beyond p) that a walk finds.
TEST(ExactArithmetic, FactorDividesAgreesWithGp) {
    std::mt19937_64 rng(20240602);
    std::vector<divide_case> cases;
    for (uint64_t p : edge_primes(rng)) {
        for (int i = 0; i < 6; i++) {
            uint32_t n = i == 0   ? 1
                         : i == 1 ? 4294967295u
                         : i == 2 ? static_cast<uint32_t>(p)
                                  : static_cast<uint32_t>(rng());
            uint32_t b = i == 3   ? 4294967295u
                         : i == 4 ? static_cast<uint32_t>(p)
                                  : 2 + static_cast<uint32_t>(rng() % 1000);
            cases.push_back({n, b, i % 2 == 0 ? 1 : -1, p});
        }
    }
    // Terms as their own moduli (any odd modulus is a fair exact check).
    for (uint32_t b : {2u, 3u, 5u, 10u, 4294967295u})
        for (uint32_t n = 1; n < 64; n++)
            for (int c : {-1, 1}) {
                uint64_t value = n;
                bool fits = true;
                for (uint32_t k = 0; k < n && fits; k++) {
                    if (value > (build_verify_limit + 1) / b) fits = false;
                    value *= b;
                }
                uint64_t t = value + static_cast<uint64_t>(static_cast<int64_t>(c));
                if (fits && t >= 3 && t <= build_verify_limit) cases.push_back({n, b, c, t});
            }
    // Small primes: exponents just below 2^32 whose term the prime divides.
    for (uint64_t p : {3ull, 65521ull, 1000003ull}) {
        uint32_t b = 2 + static_cast<uint32_t>(rng() % 50);
        uint32_t n = 4294967295u - static_cast<uint32_t>(8 * p);
        uint64_t inverse_b = reference_powmod(b, p - 2, p);
        int found = 0;
        // Walk down from 2^32 - 1 with b^m updated by b^-1 each step.
        uint64_t power = reference_powmod(b, 4294967295u, p);
        for (uint32_t m = 4294967295u; m > n && found < 4; m--) {
            uint64_t v = power * (m % p) % p;
            for (int c : {-1, 1})
                if ((v + (c > 0 ? 1 : p - 1)) % p == 0) {
                    cases.push_back({m, b, c, p});
                    found++;
                }
            power = power * inverse_b % p;
        }
        EXPECT_GT(found, 0) << p;
    }

    std::string dir = make_temp_dir();
    std::vector<int> expected = gp_divides(cases, dir);
    remove_temp_dir(dir);
    ASSERT_EQ(expected.size(), cases.size()) << "gp (PARI/GP) must be installed";
    size_t true_cases = 0;
    for (size_t i = 0; i < cases.size(); i++) {
        const divide_case& k = cases[i];
        terms.base = k.b;
        EXPECT_EQ(factor_divides(k.n, sign_index(k.c), k.p), expected[i] == 1)
            << k.n << "*" << k.b << "^" << k.n << (k.c > 0 ? "+1" : "-1") << " mod " << k.p;
        true_cases += static_cast<size_t>(expected[i]);
    }
    EXPECT_GE(true_cases, 100u);
}

// The engine's floating-point state of a step (its rounding scope open,
// a modulus record of another prime in hand) neither refuses a true factor
// nor confirms a false one: 8*2^8+1 = 2049 = 3*683, and 7 does not divide it.
TEST(ExactArithmetic, WrongHitRefusedWhateverTheEngineState) {
    install_fatal_throw();
    reset_settings();
    reset_term_table();
    settings.factors_file = nullptr;
    settings.quiet = 1;
    log_file_name = nullptr;
    terms.base = 2;
    std::vector<uint32_t> exponents = {8, 9};
    std::vector<uint32_t> eliminated = {0, 0xFFFFFFFFu};
    terms.exponents[1] = exponents.data();
    terms.term_count[1] = terms.entry_count[1] = 2;
    terms.eliminated[1] = eliminated.data();
    factor_count = 0;

    rounding_scope_record scope = {0, 0};
    open_rounding_scope(&scope);
    const modulus_record other = reciprocal_modulus(1000003);
    EXPECT_EQ(other.p, 1000003u);
    testing::internal::CaptureStdout();
    bool refused = false;
    try {
        record_sieve_hit(0, 1, 683);
        record_sieve_hit(1, 1, 7); // 9*2^9+1 = 4609 = 11*419
    } catch (const fatal_error&) {
        refused = true;
    }
    close_rounding_scope(&scope);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(refused);
    EXPECT_EQ(factor_count, 1u) << out;
    EXPECT_NE(out.find("ERROR: 7 DOES NOT DIVIDE 9*2^9+1.\n"), std::string::npos) << out;
    EXPECT_EQ(eliminated[0] & 1u, 1u);
    reset_term_table();
}
