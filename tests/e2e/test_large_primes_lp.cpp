// The large-prime program end to end: its own limits (the range check to
// 2^62 for explicit and work-file ranges, -B below 2^31 naming -P and -N,
// the banner line, known factors verified to 2^62), and resumes from a
// checkpoint just below each change of arithmetic (2^31, the small-prime
// program's limit; 2^32, where exponents stop exceeding p; 2^50, where the
// double form gives way to 64-bit Montgomery; on the AVX2 path 2^32 and
// 2^50, where the FMA form gives way to products with quotients), with a planted factor beyond: the
// same factors file and output sieve as one uninterrupted run.
//
// The factors are planted: for a prime p = b^2 + b + 1 the base b has
// order 3 modulo p, so p divides (b+1)*b^(b+1) + 1 when b = 0 mod 3 and
// b*b^b - 1 when b = 2 mod 3.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/reference_math.h"
#include "common/test_util.h"

namespace {

const char* const banner_lines =
    "kelvadra 1.3.5 -- A sieve for Generalised Cullen/Woodall numbers n*b^n+/-1.\n"
    "Compiled for sieving 2 < p < 2^62.\n";
const std::string range_error = "ERROR: Sieve range P0 <= p <= P1 must be in 2 < P0 < P1 < 2^62.\n";

class large_primes_test : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override { dir = make_temp_dir(); }
    void TearDown() override { remove_temp_dir(dir); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
};

// Sixteen terms of base b, both signs, exponents around n.
std::string sieve_text(uint64_t b, uint32_t n) {
    std::string text = "ABC $a*" + std::to_string(b) + "^$a$b\n";
    for (uint32_t k = n - 4; k < n + 4; k++)
        text += std::to_string(k) + " +1\n" + std::to_string(k) + " -1\n";
    return text;
}

// b != 1 mod 3 with p = b^2 + b + 1 prime.
bool order3_prime(uint64_t b) {
    return b % 3 != 1 && is_prime_64(b * b + b + 1);
}

// The base b whose order-3 prime lies nearest the boundary, on either side.
uint64_t nearest_order3_base(uint64_t boundary) {
    uint64_t low = 2, high = 2;
    while ((high + 1) * (high + 1) + high + 2 < boundary)
        high++;
    low = high;
    while (!order3_prime(low))
        low--;
    high++;
    while (!order3_prime(high))
        high++;
    return boundary - (low * low + low + 1) < high * high + high + 1 - boundary ? low : high;
}

} // namespace

TEST_F(large_primes_test, limits_of_ranges_and_new_sieves) {
    write_file(path("in.abc"), sieve_text(3, 100));
    const std::string new_sieve_error =
        "ERROR: A new sieve needs -P (or -N without -P) below 2^31.\n";
    struct {
        std::vector<std::string> args;
        const char* work;
        std::string message; // empty: the run completes
    } cases[] = {
        {{"-i", "in.abc", "-p", "5", "-P", "4611686018427387904"}, nullptr, range_error},
        {{"-i", "in.abc", "-p", "4611686018427387903", "-P", "4611686018427387903"},
         nullptr,
         range_error},
        {{"-i", "in.abc", "-p", "2", "-P", "1000"}, nullptr, range_error},
        {{"-i", "in.abc", "-p", "4611686018427300000", "-P", "4611686018427387903"}, nullptr, ""},
        {{"-i", "in.abc"}, "4611686018 4611686019\n", range_error},
        {{"-B", "-b", "2", "-n", "10", "-N", "1000", "-P", "2147483648"}, nullptr, new_sieve_error},
        {{"-B", "-b", "2", "-n", "10", "-N", "3000000000"}, nullptr, new_sieve_error},
        {{"-B", "-b", "2", "-n", "10", "-N", "1000", "-P", "1000000", "-q"}, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        if (c.work) write_file(path("work.txt"), c.work);
        run_result r = run_program(dir, c.args, 300);
        EXPECT_EQ(r.out.rfind(banner_lines, 0), 0u) << r.out;
        if (c.message.empty()) {
            EXPECT_EQ(r.exit_status, 0) << r.out;
            EXPECT_TRUE(contains(r.out, "because range is complete.")) << r.out;
        } else {
            EXPECT_EQ(r.exit_status, 1);
            EXPECT_TRUE(ends_with(r.out, c.message + "\n")) << r.out;
        }
    }
}

TEST_F(large_primes_test, known_factors_are_verified_up_to_2_pow_62) {
    std::string text = "ABC $a*2^$a$b\n";
    for (int n = 50; n <= 70; n++)
        text += std::to_string(n) + " +1\n" + std::to_string(n) + " -1\n";
    write_file(path("in.abc"), text);
    // 1857484646311031239 divides 58*2^58-1 (and the small-prime program
    // cannot check it); the prime above 2^62 is out of range.
    struct {
        const char* line;
        int status;
        const char* message;
    } cases[] = {
        {"1857484646311031239 | 58*2^58-1", 0, "Removed 1 term with factors in `k.txt'."},
        {"1857484646311031241 | 58*2^58-1", 1,
         "ERROR: Factor does not divide: 1857484646311031241 | 58*2^58-1"},
        {"4611686018427388039 | 58*2^58-1", 0,
         "WARNING: Cannot check out of range factor: 4611686018427388039 | 58*2^58-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        write_file(path("k.txt"), std::string(c.line) + "\n");
        run_result r =
            run_program(dir, {"-i", "in.abc", "-k", "k.txt", "-p", "3", "-P", "1000", "-q"});
        EXPECT_EQ(r.exit_status, c.status) << r.out;
        EXPECT_TRUE(contains(r.out, c.message)) << r.out;
    }
}

TEST_F(large_primes_test, work_file_ranges_reach_2_pow_62) {
    write_file(path("in.abc"), sieve_text(3, 100));
    // The last whole unit below 2^62, resumed near its end (a whole unit
    // near 2^62 takes minutes); the next unit is refused by the range check.
    write_file(path("work.txt"), "4611686017 4611686018\n");
    write_file(path("checkpoint.txt"),
               "pmin=4611686017999900000,factor_count=0,cpu_secs=0.000,frac_done=0.999900,"
               "elapsed_secs=0.000\n");
    run_result r = run_program(dir, {"-i", "in.abc", "-q"}, 300);
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "Using range 4611686017*10^9 <= p <= 4611686018*10^9")) << r.out;
    EXPECT_TRUE(contains(r.out, "Resuming from checkpoint pmin=4611686017999900000")) << r.out;
    EXPECT_TRUE(contains(r.out, "No more work in `work.txt'.")) << r.out;
}

TEST_F(large_primes_test, resume_below_each_change_of_arithmetic_matches_one_run) {
    // The changes of arithmetic of each path (and the small-prime limit):
    // the double form up to 2^50 on the default path; on the AVX2 path its
    // 32-bit Montgomery form to 2^32, the FMA form to 2^50, then products
    // with quotients (16 terms, fewer than its 32 lanes: the tail and the
    // batch of starts of each form run here, the lanes' kernels are the
    // differential test's part).
    struct {
        uint64_t boundary;
        const char* path;
    } cases[] = {{uint64_t{1} << 31, nullptr},
                 {uint64_t{1} << 32, nullptr},
                 {uint64_t{1} << 50, nullptr},
                 {uint64_t{1} << 32, "--avx2"},
                 {uint64_t{1} << 50, "--avx2"}};
    const bool avx2 = contains(run_program(dir, {"-h"}).out, "--avx2");
    for (const auto& c : cases) {
        const uint64_t boundary = c.boundary;
        SCOPED_TRACE(std::to_string(boundary) + (c.path ? c.path : ""));
        if (c.path != nullptr && !(avx2 && __builtin_cpu_supports("avx2"))) continue;
        // The run's arguments, with the path's switch where one is named.
        auto args = [&](const std::string& from, const std::string& to) {
            std::vector<std::string> list = {"-i", "in.abc", "-o", "in.abc", "-p",
                                             from, "-P",     to,   "-q"};
            if (c.path != nullptr) list.push_back(c.path);
            return list;
        };
        // The planted factor nearest the boundary; the resumed part of the
        // range holds it and crosses the boundary.
        const uint64_t b = nearest_order3_base(boundary);
        const uint64_t p = b * b + b + 1;
        const uint32_t n = static_cast<uint32_t>(b % 3 == 0 ? b + 1 : b);
        const std::string term = std::to_string(n) + "*" + std::to_string(b) + "^" +
                                 std::to_string(n) + (b % 3 == 0 ? "+1" : "-1");
        const uint64_t resume_at = p > boundary ? boundary - 5000 : p - 1000;
        const std::string p0 = std::to_string(resume_at - 5000);
        const std::string p1 = std::to_string(p > boundary ? p + 1000 : boundary + 10000);
        const std::string part_end = std::to_string(resume_at - 1);

        const std::string whole = path("whole"), parts = path("parts");
        ASSERT_EQ(system(("mkdir " + whole + " " + parts).c_str()), 0);
        write_file(whole + "/in.abc", sieve_text(b, n));
        write_file(parts + "/in.abc", sieve_text(b, n));
        run_result one = run_program(whole, args(p0, p1), 600);
        ASSERT_EQ(one.exit_status, 0) << one.out;
        EXPECT_TRUE(contains(read_file(whole + "/factors.txt"), std::to_string(p) + " | " + term))
            << read_file(whole + "/factors.txt");

        // The range up to just below the resume point, then the rest from a
        // checkpoint there.
        run_result first = run_program(parts, args(p0, part_end), 600);
        ASSERT_EQ(first.exit_status, 0) << first.out;
        write_file(parts + "/checkpoint.txt", "pmin=" + std::to_string(resume_at) +
                                                  ",factor_count=0,cpu_secs=0.000,frac_done="
                                                  "0.500000,elapsed_secs=0.000\n");
        run_result rest = run_program(parts, args(p0, p1), 600);
        ASSERT_EQ(rest.exit_status, 0) << rest.out;
        EXPECT_TRUE(
            contains(rest.out, "Resuming from checkpoint pmin=" + std::to_string(resume_at)))
            << rest.out;
        EXPECT_EQ(read_file(parts + "/factors.txt"), read_file(whole + "/factors.txt"));
        EXPECT_EQ(read_file(parts + "/in.abc"), read_file(whole + "/in.abc"));
        EXPECT_FALSE(file_exists(parts + "/checkpoint.txt"));
        ASSERT_EQ(system(("rm -r " + whole + " " + parts).c_str()), 0);
    }
}
