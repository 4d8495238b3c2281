// Row kernels of the build's two code paths, plain and prefetching, against
// the portable kernel of the same lane count, and both against an
// independent walk in plain 64-bit integer arithmetic (residues below 2^31,
// so every product fits).  Lane records are built from a fixed seed with
// exponents below p, between p and 2p and above 2p, planted hits (A = e and
// A = e - p, several lanes of a row at once), near misses around them, and
// edge values.  Also the code paths' table fills and the SSE2 power against
// the scalar forms, and fills and kernels over the powers of an x of order
// 8, whose products hit the one-short quotient estimate.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "common/reference_math.h"
#include "engine/engine.h"
#include "engine/kernels/kernels.h"

namespace {

struct kernel_case {
    const char* name;
    lane_kernel_fn kernel;
    uint32_t lanes;
};

#if KV_BUILD_64
const kernel_case kernel_cases[] = {
    {"intel", lane_kernel_intel, 4},
    {"intel_prefetch", lane_kernel_intel_prefetch, 4},
    {"amd", lane_kernel_amd, 6},
    {"amd_prefetch", lane_kernel_amd_prefetch, 6},
};
#else
const kernel_case kernel_cases[] = {
    {"x87", lane_kernel_x87, 2},
    {"x87_prefetch", lane_kernel_x87_prefetch, 2},
    {"sse2", lane_kernel_sse2, 4},
    {"sse2_prefetch", lane_kernel_sse2_prefetch, 4},
};
#endif

lane_kernel_fn portable_kernel(uint32_t lanes) {
    return lanes == 2   ? lane_kernel_portable_2
           : lanes == 4 ? lane_kernel_portable_4
                        : lane_kernel_portable_6;
}

// Tiny primes, primes just below 2^31 and a few random ones between.
std::vector<uint64_t> test_primes(std::mt19937_64& rng) {
    std::vector<uint64_t> primes = {3, 5, 7, 11, 13, 31, 8191, 65537, 1000003};
    for (uint64_t n = 2147483647u; primes.size() < 13; n -= 2)
        if (is_prime(n)) primes.push_back(n);
    while (primes.size() < 20) {
        uint64_t n = (rng() % 2147483000u) | 1u;
        if (n > 3 && is_prime(n)) primes.push_back(n);
    }
    return primes;
}

// A non-zero residue of p, edge values half of the time.
uint64_t edge_residue(std::mt19937_64& rng, uint64_t p) {
    switch (rng() % 8) {
    case 0:
        return 1;
    case 1:
        return p - 1;
    case 2:
        return p - 2 == 0 ? 1 : p - 2;
    case 3:
        return 2 % p;
    default:
        return 1 + rng() % (p - 1);
    }
}

// 64-byte aligned view into a vector, as the sieve setup aligns its tables.
int64_t* aligned_view(std::vector<int64_t>& storage, size_t count) {
    storage.assign(count + 8, 0);
    uintptr_t address = reinterpret_cast<uintptr_t>(storage.data());
    return reinterpret_cast<int64_t*>((address + 63) & ~uintptr_t(63));
}

// A lane record with its powers table and the accumulators of every row,
// computed independently of any kernel.
struct lane_fixture {
    uint32_t lanes;
    uint32_t rows;
    uint64_t p;
    std::vector<int64_t> powers_storage, record_storage;
    int64_t* powers;
    int64_t* record;
    std::vector<std::vector<int64_t>> accumulators; // [row][lane]
};

constexpr uint32_t powers_count = 37;

bool lane_candidate(int64_t a, uint32_t e, uint64_t p) {
    return a == static_cast<int64_t>(e) || (e >= p && a == static_cast<int64_t>(e - p));
}

// An exponent for a lane whose accumulator at that row is a: often one that
// nearly matches, never a planted hit (it may still match by chance).
uint32_t other_exponent(std::mt19937_64& rng, uint64_t a, uint64_t p) {
    const uint64_t limit = 4294967296u;
    uint64_t e;
    const uint64_t edges[] = {0, p - 1, p, 2 * p - 1, 2 * p, limit - 1};
    const uint64_t choice = rng() % 12;
    if (choice < 3)
        e = rng() % p; // below p
    else if (choice < 5)
        e = p + rng() % p; // p .. 2p - 1
    else if (choice == 5)
        e = 2 * p + rng() % (limit - 2 * p); // above 2p
    else if (choice == 6)
        e = a + p + 1; // near misses of the e - p test
    else if (choice == 7)
        e = a + 2 * p;
    else if (choice == 8)
        e = p - a;
    else if (choice == 9)
        e = a + p - 1;
    else if (choice == 10)
        e = edges[rng() % 6];
    else
        e = rng() % limit;
    return static_cast<uint32_t>(e % limit);
}

// With x not 0, the powers table holds x^(g+1) and every lane starts at a
// power of x, so every product of the walk is one of x's powers.
void build_fixture(lane_fixture& f, std::mt19937_64& rng, uint32_t lanes, uint32_t rows, uint64_t p,
                   uint64_t x = 0) {
    f.lanes = lanes;
    f.rows = rows;
    f.p = p;
    f.powers = aligned_view(f.powers_storage, powers_count);
    for (uint32_t g = 0; g < powers_count; g++)
        f.powers[g] =
            static_cast<int64_t>(x != 0 ? small_powmod(x, g + 1, p) : edge_residue(rng, p));
    f.record = aligned_view(f.record_storage, size_t(rows + 1) * lanes);

    f.accumulators.assign(rows, std::vector<int64_t>(lanes));
    for (uint32_t k = 0; k < lanes; k++) {
        // One lane in eight starts at 0 and stays there: only e = 0 or e = p hit it.
        uint64_t start = rng() % 8 == 0 ? 0 : edge_residue(rng, p);
        if (x != 0) start = small_powmod(x, rng() % 8, p);
        f.accumulators[rows - 1][k] = static_cast<int64_t>(start);
        f.record[k] = static_cast<int64_t>(start);
    }
    for (uint32_t r = rows; r-- > 0;) {
        uint32_t* row = lane_row(f.record, lanes, r);
        for (uint32_t k = 0; k < lanes; k++) {
            row[lanes + k] = static_cast<uint32_t>(rng() % powers_count);
            if (r + 1 < rows) {
                const uint64_t prev = static_cast<uint64_t>(f.accumulators[r + 1][k]);
                const uint64_t step = static_cast<uint64_t>(f.powers[row[lanes + k]]);
                f.accumulators[r][k] = static_cast<int64_t>(prev * step % p);
            }
        }
        // One row in eight gets planted hits in one or more lanes.
        const bool planted = rng() % 8 == 0;
        const uint32_t first = static_cast<uint32_t>(rng() % lanes);
        const uint32_t count = planted ? 1 + static_cast<uint32_t>(rng() % lanes) : 0;
        for (uint32_t k = 0; k < lanes; k++) {
            const uint64_t a = static_cast<uint64_t>(f.accumulators[r][k]);
            if ((k + lanes - first) % lanes < count)
                row[k] = static_cast<uint32_t>(rng() % 2 ? a : a + p);
            else
                row[k] = other_exponent(rng, a, p);
        }
    }
}

struct walk_step {
    int32_t row;
    std::vector<int64_t> accumulators;
    bool operator==(const walk_step&) const = default;
};

// What every kernel must do: from row v down, stop at each candidate row.
std::vector<walk_step> expected_walk(const lane_fixture& f, int32_t v) {
    std::vector<walk_step> walk;
    for (int32_t i = v - 1; i >= 0; i--) {
        const uint32_t* row = lane_row(f.record, f.lanes, static_cast<uint32_t>(i));
        bool hit = false;
        for (uint32_t k = 0; k < f.lanes; k++)
            hit |= lane_candidate(f.accumulators[i][k], row[k], f.p);
        if (hit) walk.push_back({i, f.accumulators[i]});
    }
    walk.push_back({-1, f.accumulators[0]});
    return walk;
}

// Calls the kernel from row v until it returns -1, on a copy of the record
// whose header holds row v's accumulators; the rows must stay untouched.
std::vector<walk_step> kernel_walk(const lane_fixture& f, lane_kernel_fn kernel, int32_t v) {
    std::vector<int64_t> storage;
    const size_t words = size_t(f.rows + 1) * f.lanes;
    int64_t* record = aligned_view(storage, words);
    std::memcpy(record, f.record, words * sizeof(int64_t));
    for (uint32_t k = 0; k < f.lanes; k++)
        record[k] = f.accumulators[v][k];

    std::vector<walk_step> walk;
    mod_begin(f.p);
    while (walk.size() <= f.rows) {
        const int32_t i = kernel(f.powers, record, v, f.p);
        walk.push_back({i, std::vector<int64_t>(record, record + f.lanes)});
        if (i < 0 || i >= v) break;
        v = i;
    }
    mod_end();
    EXPECT_EQ(
        0, std::memcmp(record + f.lanes, f.record + f.lanes, (words - f.lanes) * sizeof(int64_t)))
        << "kernel wrote into the rows";
    return walk;
}

TEST(lane_kernels, walk_the_rows_of_the_portable_kernel) {
    std::mt19937_64 rng(20240531);
    for (uint64_t p : test_primes(rng)) {
        for (const kernel_case& c : kernel_cases) {
            lane_fixture f;
            build_fixture(f, rng, c.lanes, 300, p);
            SCOPED_TRACE(testing::Message() << c.name << " p=" << p);
            const int32_t top = static_cast<int32_t>(f.rows - 1);
            const std::vector<walk_step> portable = kernel_walk(f, portable_kernel(c.lanes), top);
            ASSERT_EQ(expected_walk(f, top), portable);
            ASSERT_GT(portable.size(), 10u) << "too few candidate rows to test the resumption";
            EXPECT_EQ(portable, kernel_walk(f, c.kernel, top));
            // Started in the middle, as after a candidate row.
            const int32_t middle = static_cast<int32_t>(rng() % f.rows);
            EXPECT_EQ(kernel_walk(f, portable_kernel(c.lanes), middle),
                      kernel_walk(f, c.kernel, middle));
        }
    }
}

TEST(lane_kernels, candidate_in_the_first_row_and_rows_without_any) {
    // Row v - 1 is a candidate: returned at once; resumed there, the walk
    // goes on with the next row down.  Then only row 0 and nothing at all.
    std::mt19937_64 rng(7);
    for (const kernel_case& c : kernel_cases) {
        for (uint64_t p : {uint64_t(5), uint64_t(2147483647)}) {
            lane_fixture f;
            build_fixture(f, rng, c.lanes, 12, p);
            for (uint32_t r = 0; r < f.rows; r++) {
                uint32_t* row = lane_row(f.record, f.lanes, r);
                for (uint32_t k = 0; k < f.lanes; k++) {
                    // Exponents at 2p or above never match an accumulator below p.
                    row[k] = static_cast<uint32_t>(2 * p + (p < 1000 ? r : 0));
                }
            }
            uint32_t* top_hit = lane_row(f.record, f.lanes, f.rows - 2);
            top_hit[f.lanes - 1] =
                static_cast<uint32_t>(f.accumulators[f.rows - 2][f.lanes - 1] + p);
            uint32_t* bottom_hit = lane_row(f.record, f.lanes, 0);
            bottom_hit[0] = static_cast<uint32_t>(f.accumulators[0][0]);
            SCOPED_TRACE(testing::Message() << c.name << " p=" << p);
            const int32_t top = static_cast<int32_t>(f.rows - 1);
            const std::vector<walk_step> expected = {{top - 1, f.accumulators[top - 1]},
                                                     {0, f.accumulators[0]},
                                                     {-1, f.accumulators[0]}};
            EXPECT_EQ(expected, kernel_walk(f, c.kernel, top));
        }
    }
}

TEST(lane_kernels, start_at_row_zero_returns_minus_one_and_changes_nothing) {
    std::mt19937_64 rng(11);
    for (const kernel_case& c : kernel_cases) {
        lane_fixture f;
        build_fixture(f, rng, c.lanes, 4, 1000003);
        const std::vector<walk_step> expected = {{-1, f.accumulators[0]}};
        EXPECT_EQ(expected, kernel_walk(f, c.kernel, 0)) << c.name;
    }
}

TEST(lane_kernels, timing_moduli_near_2_pow_51_run_to_the_end) {
    // The prefetch timing feeds the step moduli near 2^51 (not all prime);
    // residues are thrown away, but every kernel must finish without a trap
    // and keep its return protocol.
    std::mt19937_64 rng(51);
    for (uint64_t p : {uint64_t(2250000000000023u), uint64_t(2250000000000209u)}) {
        for (const kernel_case& c : kernel_cases) {
            lane_fixture f;
            f.lanes = c.lanes;
            f.rows = 200;
            f.p = p;
            f.powers = aligned_view(f.powers_storage, powers_count);
            for (uint32_t g = 0; g < powers_count; g++)
                f.powers[g] = static_cast<int64_t>(rng() % p);
            f.record = aligned_view(f.record_storage, size_t(f.rows + 1) * f.lanes);
            for (uint32_t k = 0; k < f.lanes; k++)
                f.record[k] = static_cast<int64_t>(rng() % p);
            for (uint32_t r = 0; r < f.rows; r++) {
                uint32_t* row = lane_row(f.record, f.lanes, r);
                for (uint32_t k = 0; k < f.lanes; k++) {
                    row[k] = static_cast<uint32_t>(rng());
                    row[f.lanes + k] = static_cast<uint32_t>(rng() % powers_count);
                }
            }
            f.accumulators.assign(f.rows, std::vector<int64_t>(f.record, f.record + f.lanes));
            const std::vector<walk_step> walk =
                kernel_walk(f, c.kernel, static_cast<int32_t>(f.rows - 1));
            ASSERT_FALSE(walk.empty());
            EXPECT_EQ(-1, walk.back().row) << c.name;
            for (size_t j = 1; j < walk.size(); j++)
                EXPECT_LT(walk[j].row, walk[j - 1].row) << c.name;
        }
    }
}

// x^(g+1) mod p by repeated multiplication.
uint64_t power_entry(uint64_t x, uint64_t g, uint64_t p) {
    uint64_t y = x;
    for (uint64_t j = 0; j < g; j++)
        y = y * x % p;
    return y;
}

#if KV_BUILD_64
const fill_powers_fn path_fill = fill_powers_table_x64;
#else
const fill_powers_fn path_fill = fill_powers_table_sse2;
#endif

TEST(path_fills, match_the_scalar_fill) {
    std::mt19937_64 rng(99);
    const uint32_t lmins[] = {0, 1, 2, 3, 4, 5, 7, 8, 11, 51, 203};
    for (uint64_t p : test_primes(rng)) {
        for (uint32_t lmin : lmins) {
            // Ladder values at most lmin; none, one, or several (odd count
            // too, for the pairwise form).
            std::vector<uint32_t> ladder;
            const uint32_t llen = lmin < 8 ? 0 : static_cast<uint32_t>(rng() % 6);
            for (uint32_t j = 0; j < llen; j++)
                ladder.push_back(static_cast<uint32_t>(rng() % (lmin + 1)));
            if (llen > 0) ladder.back() = lmin;
            const size_t count = 2 * size_t(lmin) + 8;
            std::vector<int64_t> scalar_storage, path_storage;
            int64_t* scalar = aligned_view(scalar_storage, count);
            int64_t* path = aligned_view(path_storage, count);
            const uint64_t x = rng() % 4 == 0 ? p - 1 : edge_residue(rng, p);
            for (size_t g = 0; g < count; g++)
                scalar[g] = path[g] = -7;
            scalar[0] = path[0] = static_cast<int64_t>(x);

            mod_begin(p);
            fill_powers_table(scalar, lmin, ladder.data(), llen, p);
            path_fill(path, lmin, ladder.data(), llen, p);
            mod_end();

            SCOPED_TRACE(testing::Message() << "p=" << p << " lmin=" << lmin << " llen=" << llen);
            for (size_t g = 0; g < count; g++)
                ASSERT_EQ(scalar[g], path[g]) << "entry " << g;
            for (uint32_t g = 0; g <= lmin / 4 * 4 + 3; g++)
                ASSERT_EQ(power_entry(x, g, p), static_cast<uint64_t>(path[g])) << "entry " << g;
            for (uint32_t v : ladder)
                ASSERT_EQ(power_entry(x, lmin + 1 + v, p),
                          static_cast<uint64_t>(path[lmin + 1 + v]));
        }
    }
}

// A prime p = 1 (mod 8) just below 2^31 and an x of order 8 modulo p: then
// x^4 = p - 1, and products such as (p - 1)(p - 1) = 1 have a quotient
// estimate one below the true quotient, which only the correction mends.
struct order_eight {
    uint64_t p, x;
};

order_eight find_order_eight() {
    uint64_t p = 2147483647u - 2147483647u % 8 + 1;
    while (!is_prime(p))
        p -= 8;
    for (uint64_t g = 2;; g++) {
        const uint64_t x = small_powmod(g, (p - 1) / 8, p);
        if (small_powmod(x, 4, p) == p - 1) return {p, x};
    }
}

TEST(order_eight, every_fill_entry_is_its_power) {
    const order_eight o = find_order_eight();
    ASSERT_EQ(o.p % 8, 1u);
    ASSERT_GT(o.p, 2147000000u);
    const fill_powers_fn fills[] = {fill_powers_table, path_fill};
    for (fill_powers_fn fill : fills) {
        for (uint32_t lmin : {7u, 8u, 31u, 1000u}) {
            const std::vector<uint32_t> ladder = {0, 3, 7, lmin};
            const size_t count = 2 * size_t(lmin) + 8;
            std::vector<int64_t> storage;
            int64_t* powers = aligned_view(storage, count);
            powers[0] = static_cast<int64_t>(o.x);
            mod_begin(o.p);
            fill(powers, lmin, ladder.data(), static_cast<uint32_t>(ladder.size()), o.p);
            mod_end();
            SCOPED_TRACE(testing::Message()
                         << (fill == path_fill ? "path" : "scalar") << " fill, lmin=" << lmin);
            for (uint32_t g = 0; g <= lmin; g++)
                ASSERT_EQ(small_powmod(o.x, g + 1, o.p), static_cast<uint64_t>(powers[g]))
                    << "entry " << g;
            for (uint32_t v : ladder)
                ASSERT_EQ(small_powmod(o.x, lmin + 2 + v, o.p),
                          static_cast<uint64_t>(powers[lmin + 1 + v]))
                    << "ladder entry " << v;
        }
    }
}

TEST(order_eight, kernels_walk_the_powers_of_x) {
    const order_eight o = find_order_eight();
    std::mt19937_64 rng(8);
    for (const kernel_case& c : kernel_cases) {
        lane_fixture f;
        build_fixture(f, rng, c.lanes, 300, o.p, o.x);
        SCOPED_TRACE(c.name);
        const int32_t top = static_cast<int32_t>(f.rows - 1);
        const std::vector<walk_step> expected = expected_walk(f, top);
        EXPECT_EQ(expected, kernel_walk(f, portable_kernel(c.lanes), top));
        EXPECT_EQ(expected, kernel_walk(f, c.kernel, top));
    }
}

#if !KV_BUILD_64
TEST(sse2_power, matches_powmod) {
    std::mt19937_64 rng(5);
    for (uint64_t p : test_primes(rng)) {
        const uint64_t bases[] = {
            0, 1, 2, p - 1, p, p + 1, 4294967295u, rng() % p, rng() % 4294967296u};
        const uint64_t exponents[] = {0, 1, 2, 3, p - 1, p, rng(), rng() >> 40, ~uint64_t(0)};
        mod_begin(p);
        for (uint64_t a : bases) {
            for (uint64_t e : exponents) {
                const int64_t two_lane = powmod_two_lane_sse2(static_cast<int64_t>(a), e, p);
                ASSERT_EQ(powmod(static_cast<int64_t>(a), e, p), two_lane)
                    << a << "^" << e << " mod " << p;
                ASSERT_EQ(small_powmod(a, e, p), static_cast<uint64_t>(two_lane));
            }
        }
        mod_end();
    }
}
#endif

} // namespace
