// The row-kernel contract, for every kernel: the portable kernel at every
// lane count and the plain and prefetching kernels of the build's code
// path records (the Montgomery-form kernels of the AVX2 record too, where
// the machine runs them, on the same rows with the powers in Montgomery
// form), against an independent walk in plain 64-bit integer
// arithmetic (residues below 2^31, so every product fits).  Lane rows are
// built from a fixed seed with exponents below p, between p and 2p and
// above 2p, planted hits (A = e and A = e - p, several lanes of a row at
// once, every lane position), near misses around them, and edge values.
// The kernels get the accumulators apart from the rows and must never
// write into the rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/engine_fixture.h"
#include "common/reference_math.h"
#include "engine/kernels/kernels.h"

namespace {

// A kernel of the contract: a reciprocal-form kernel, the generic portable
// kernel with 'lanes' (both null), or a Montgomery-form kernel of a path's
// record, which gets the fixture's powers converted into Montgomery form.
struct kernel_case {
    std::string name;
    lane_kernel_fn kernel;
    uint32_t lanes;
    montgomery_kernel_fn montgomery;
};

std::vector<kernel_case> kernel_cases() {
    std::vector<kernel_case> list = {
        {"portable_2", lane_kernel_portable_2, 2, nullptr},
        {"portable_4", lane_kernel_portable_4, 4, nullptr},
        {"portable_6", lane_kernel_portable_6, 6, nullptr},
        {"portable(3)", nullptr, 3, nullptr},
        {"portable(5)", nullptr, 5, nullptr},
    };
    for (uint32_t i = 0; i < code_path_count; i++) {
        const code_path_record* path = code_paths[i];
        const std::string name = path->option_name;
        if (path->montgomery != nullptr) {
            // Only where the processor and the system can run the path.
            if (!path->available()) continue;
            list.push_back({name, nullptr, path->lanes, path->montgomery->kernel});
            list.push_back(
                {name + "_prefetch", nullptr, path->lanes, path->montgomery->kernel_prefetch});
        } else {
            list.push_back({name, path->kernel, path->lanes, nullptr});
            list.push_back({name + "_prefetch", path->kernel_prefetch, path->lanes, nullptr});
        }
    }
    return list;
}

// Lane rows with their powers table and the accumulators of every row,
// computed independently of any kernel.
struct lane_fixture {
    uint32_t lanes;
    uint32_t rows;
    uint64_t p;
    uint32_t powers_entries;
    std::vector<int64_t> powers_storage;
    std::vector<uint32_t> rows_storage;
    int64_t* powers;
    uint32_t* lane_rows;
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
    f.powers_entries = powers_count;
    f.powers = aligned_view(f.powers_storage, powers_count);
    for (uint32_t g = 0; g < powers_count; g++)
        f.powers[g] = static_cast<int64_t>(x != 0 ? small_powmod(x, g + 1, p) : edge_unit(rng, p));
    f.lane_rows = aligned_view(f.rows_storage, size_t(rows) * 2 * lanes);

    f.accumulators.assign(rows, std::vector<int64_t>(lanes));
    for (uint32_t k = 0; k < lanes; k++) {
        // One lane in eight starts at 0 and stays there: only e = 0 or e = p hit it.
        uint64_t start = rng() % 8 == 0 ? 0 : edge_unit(rng, p);
        if (x != 0) start = small_powmod(x, rng() % 8, p);
        f.accumulators[rows - 1][k] = static_cast<int64_t>(start);
    }
    for (uint32_t r = rows; r-- > 0;) {
        uint32_t* row = lane_row(f.lane_rows, lanes, r);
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
        const uint32_t* row = lane_row(f.lane_rows, f.lanes, static_cast<uint32_t>(i));
        bool hit = false;
        for (uint32_t k = 0; k < f.lanes; k++)
            hit |= lane_candidate(f.accumulators[i][k], row[k], f.p);
        if (hit) walk.push_back({i, f.accumulators[i]});
    }
    walk.push_back({-1, f.accumulators[0]});
    return walk;
}

// Calls the kernel from row v until it returns -1, with accumulators that
// hold row v's values; the rows must stay untouched.  A Montgomery-form
// kernel gets the powers in Montgomery form (one spare entry: it reads
// entries in pairs) and the record's Montgomery fields.
std::vector<walk_step> kernel_walk(const lane_fixture& f, const kernel_case& c, int32_t v) {
    std::vector<uint32_t> rows_before(f.lane_rows, f.lane_rows + size_t(f.rows) * 2 * f.lanes);
    alignas(64) int64_t accumulators[max_lanes];
    for (uint32_t k = 0; k < f.lanes; k++)
        accumulators[k] = f.accumulators[v][k];
    std::vector<uint32_t> table_storage;
    uint32_t* table = nullptr;
    modulus_record m = test_modulus(f.p);
    if (c.montgomery != nullptr) {
        montgomery_setup(&m);
        table = aligned_view(table_storage, f.powers_entries + 1);
        for (uint32_t g = 0; g < f.powers_entries; g++)
            table[g] = montgomery_form(static_cast<uint32_t>(f.powers[g]), m);
    }

    std::vector<walk_step> walk;
    begin_rounding();
    while (walk.size() <= f.rows) {
        int32_t i;
        if (c.montgomery != nullptr)
            i = c.montgomery(accumulators, f.lane_rows, table, v, &m);
        else if (c.kernel != nullptr)
            i = c.kernel(accumulators, f.lane_rows, f.powers, v, &m);
        else
            i = lane_kernel_portable(accumulators, f.lane_rows, f.powers, v, &m, c.lanes);
        walk.push_back({i, std::vector<int64_t>(accumulators, accumulators + f.lanes)});
        if (i < 0 || i >= v) break;
        v = i;
    }
    end_rounding();
    EXPECT_EQ(0,
              std::memcmp(rows_before.data(), f.lane_rows, rows_before.size() * sizeof(uint32_t)))
        << "kernel wrote into the rows";
    return walk;
}

TEST(lane_kernels, stop_at_every_candidate_row_of_the_reference_walk) {
    std::mt19937_64 rng(20240531);
    for (uint64_t p : reference_primes(rng, 20)) {
        for (const kernel_case& c : kernel_cases()) {
            lane_fixture f;
            build_fixture(f, rng, c.lanes, 300, p);
            SCOPED_TRACE(testing::Message() << c.name << " p=" << p);
            const int32_t top = static_cast<int32_t>(f.rows - 1);
            const std::vector<walk_step> walk = kernel_walk(f, c, top);
            ASSERT_GT(walk.size(), 10u) << "too few candidate rows to test the resumption";
            EXPECT_EQ(expected_walk(f, top), walk);
            // Started in the middle, as after a candidate row.
            const int32_t middle = static_cast<int32_t>(rng() % f.rows);
            EXPECT_EQ(expected_walk(f, middle), kernel_walk(f, c, middle));
        }
    }
}

TEST(lane_kernels, candidate_in_the_first_row_and_rows_without_any) {
    // Row v - 1 is a candidate: returned at once; resumed there, the walk
    // goes on with the next row down.  Then only row 0 and nothing at all.
    std::mt19937_64 rng(7);
    for (const kernel_case& c : kernel_cases()) {
        for (uint64_t p : {uint64_t(5), uint64_t(2147483647)}) {
            lane_fixture f;
            build_fixture(f, rng, c.lanes, 12, p);
            for (uint32_t r = 0; r < f.rows; r++) {
                uint32_t* row = lane_row(f.lane_rows, f.lanes, r);
                for (uint32_t k = 0; k < f.lanes; k++) {
                    // Exponents at 2p or above never match an accumulator below p.
                    row[k] = static_cast<uint32_t>(2 * p + (p < 1000 ? r : 0));
                }
            }
            uint32_t* top_hit = lane_row(f.lane_rows, f.lanes, f.rows - 2);
            top_hit[f.lanes - 1] =
                static_cast<uint32_t>(f.accumulators[f.rows - 2][f.lanes - 1] + p);
            uint32_t* bottom_hit = lane_row(f.lane_rows, f.lanes, 0);
            bottom_hit[0] = static_cast<uint32_t>(f.accumulators[0][0]);
            SCOPED_TRACE(testing::Message() << c.name << " p=" << p);
            const int32_t top = static_cast<int32_t>(f.rows - 1);
            const std::vector<walk_step> expected = {{top - 1, f.accumulators[top - 1]},
                                                     {0, f.accumulators[0]},
                                                     {-1, f.accumulators[0]}};
            EXPECT_EQ(expected, kernel_walk(f, c, top));
        }
    }
}

TEST(lane_kernels, start_at_row_zero_returns_minus_one_and_changes_nothing) {
    std::mt19937_64 rng(11);
    for (const kernel_case& c : kernel_cases()) {
        lane_fixture f;
        build_fixture(f, rng, c.lanes, 4, 1000003);
        const std::vector<walk_step> expected = {{-1, f.accumulators[0]}};
        EXPECT_EQ(expected, kernel_walk(f, c, 0)) << c.name;
    }
}

TEST(lane_kernels, timing_moduli_near_2_pow_51_run_to_the_end) {
    // The prefetch timing feeds the step moduli near 2^51 (not all prime);
    // residues are thrown away, but every kernel must finish without a trap
    // and keep its return protocol.
    std::mt19937_64 rng(51);
    for (uint64_t p : {uint64_t(2250000000000023u), uint64_t(2250000000000209u)}) {
        for (const kernel_case& c : kernel_cases()) {
            if (c.montgomery != nullptr) continue; // its step maps such values below 2^31
            lane_fixture f;
            f.lanes = c.lanes;
            f.rows = 200;
            f.p = p;
            f.powers_entries = powers_count;
            f.powers = aligned_view(f.powers_storage, powers_count);
            for (uint32_t g = 0; g < powers_count; g++)
                f.powers[g] = static_cast<int64_t>(rng() % p);
            f.lane_rows = aligned_view(f.rows_storage, size_t(f.rows) * 2 * f.lanes);
            std::vector<int64_t> start(f.lanes);
            for (uint32_t k = 0; k < f.lanes; k++)
                start[k] = static_cast<int64_t>(rng() % p);
            for (uint32_t r = 0; r < f.rows; r++) {
                uint32_t* row = lane_row(f.lane_rows, f.lanes, r);
                for (uint32_t k = 0; k < f.lanes; k++) {
                    row[k] = static_cast<uint32_t>(rng());
                    row[f.lanes + k] = static_cast<uint32_t>(rng() % powers_count);
                }
            }
            f.accumulators.assign(f.rows, start);
            const std::vector<walk_step> walk = kernel_walk(f, c, static_cast<int32_t>(f.rows - 1));
            ASSERT_FALSE(walk.empty());
            EXPECT_EQ(-1, walk.back().row) << c.name;
            for (size_t j = 1; j < walk.size(); j++)
                EXPECT_LT(walk[j].row, walk[j - 1].row) << c.name;
        }
    }
}

// The e - p test (p <= e < 2p, A = e - p) in every lane position, alone in
// its row, with lanes that stand still (power 1).
TEST(lane_kernels, e_minus_p_match_in_every_lane_position) {
    const uint64_t p = 1000003;
    for (const kernel_case& c : kernel_cases()) {
        for (uint32_t lane = 0; lane < c.lanes; lane++) {
            lane_fixture f;
            f.lanes = c.lanes;
            f.rows = 2;
            f.p = p;
            f.powers_entries = 1;
            f.powers = aligned_view(f.powers_storage, 4);
            f.powers[0] = 1;
            f.lane_rows = aligned_view(f.rows_storage, size_t(f.rows) * 2 * f.lanes);
            for (uint32_t r = 0; r < f.rows; r++)
                for (uint32_t k = 0; k < f.lanes; k++)
                    lane_row(f.lane_rows, f.lanes, r)[k] = 500000; // matches no lane
            lane_row(f.lane_rows, f.lanes, 0)[lane] = static_cast<uint32_t>(p + 7);
            f.accumulators.assign(f.rows, std::vector<int64_t>(f.lanes, 7));
            const std::vector<walk_step> expected = {{0, f.accumulators[0]},
                                                     {-1, f.accumulators[0]}};
            EXPECT_EQ(expected, kernel_walk(f, c, 1)) << c.name << " lane " << lane;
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
    std::vector<fill_powers_fn> fills = {fill_powers_table};
    for (uint32_t i = 0; i < code_path_count; i++)
        fills.push_back(code_paths[i]->fill_powers_table);
    for (fill_powers_fn fill : fills) {
        for (uint32_t lmin : {7u, 8u, 31u, 1000u}) {
            const std::vector<uint32_t> ladder = {0, 3, 7, lmin};
            const size_t count = 2 * size_t(lmin) + 8;
            std::vector<int64_t> storage;
            int64_t* powers = aligned_view(storage, count);
            powers[0] = static_cast<int64_t>(o.x);
            begin_rounding();
            const modulus_record m = reciprocal_modulus(o.p);
            fill(powers, lmin, ladder.data(), static_cast<uint32_t>(ladder.size()), &m);
            end_rounding();
            SCOPED_TRACE(testing::Message()
                         << "fill " << (fill == fill_powers_table ? "scalar" : "path")
                         << ", lmin=" << lmin);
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
    for (const kernel_case& c : kernel_cases()) {
        lane_fixture f;
        build_fixture(f, rng, c.lanes, 300, o.p, o.x);
        SCOPED_TRACE(c.name);
        const int32_t top = static_cast<int32_t>(f.rows - 1);
        EXPECT_EQ(expected_walk(f, top), kernel_walk(f, c, top));
    }
}

} // namespace
