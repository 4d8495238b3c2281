// Row kernels of the lane walk: the portable kernel for every lane count
// and the kernels of the build's code-path records, against a plain
// reference walk (products of residues below 2^31 fit in 64 bits).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/kernels/kernels.h"
#include "common/test_util.h"
#include "support/support.h"

namespace {

struct named_kernel {
    std::string name;
    uint32_t lanes;
    lane_kernel_fn kernel; // null: the generic portable kernel with 'lanes'
};

std::vector<named_kernel> kernels_under_test() {
    std::vector<named_kernel> list = {
        {"portable_2", 2, lane_kernel_portable_2},
        {"portable_4", 4, lane_kernel_portable_4},
        {"portable_6", 6, lane_kernel_portable_6},
        {"portable(3)", 3, nullptr},
        {"portable(6)", 6, nullptr},
    };
    for (int i = 1; i <= 2; i++) {
        list.push_back(
            {"path " + std::to_string(i) + " plain", code_paths[i].lanes, code_paths[i].kernel});
        list.push_back({"path " + std::to_string(i) + " prefetch", code_paths[i].lanes,
                        code_paths[i].kernel_prefetch});
    }
    return list;
}

int32_t call_kernel(const named_kernel& k, const int64_t* powers, int64_t* record, int32_t v,
                    uint64_t p) {
    if (k.kernel) return k.kernel(powers, record, v, p);
    return lane_kernel_portable(powers, record, v, p, k.lanes);
}

// A lane record of 'rows' rows with its exponents and gap indices.
struct lane_fixture {
    uint32_t lanes = 0;
    uint32_t rows = 0;
    uint64_t p = 0;
    std::vector<int64_t> powers;
    std::vector<int64_t> start; // accumulators of the top row
    std::vector<uint32_t> e, g; // [row * lanes + lane]
};

// The contract walked row by row: accumulators after each row, the
// candidate rows from v down.
std::vector<int32_t> reference_rows(const lane_fixture& f, int32_t v, std::vector<int64_t>* acc) {
    std::vector<int32_t> found;
    std::vector<uint64_t> a(acc->begin(), acc->end());
    for (int32_t i = v - 1; i >= 0; i--) {
        bool candidate = false;
        for (uint32_t k = 0; k < f.lanes; k++) {
            size_t slot = static_cast<size_t>(i) * f.lanes + k;
            a[k] = a[k] * static_cast<uint64_t>(f.powers[f.g[slot]]) % f.p;
            uint64_t ek = f.e[slot];
            if (a[k] == ek || (ek >= f.p && a[k] == ek - f.p)) candidate = true;
        }
        if (candidate) found.push_back(i);
    }
    found.push_back(-1);
    for (uint32_t k = 0; k < f.lanes; k++)
        (*acc)[k] = static_cast<int64_t>(a[k]);
    return found;
}

int64_t* make_record(const lane_fixture& f) {
    uint32_t bytes = (f.rows + 1) * 8u * f.lanes;
    int64_t* record = static_cast<int64_t*>(aligned_alloc_or_exit(64, bytes, "lane record"));
    for (uint32_t k = 0; k < f.lanes; k++)
        record[k] = f.start[k];
    for (uint32_t r = 0; r < f.rows; r++) {
        uint32_t* row = lane_row(record, f.lanes, r);
        for (uint32_t k = 0; k < f.lanes; k++) {
            row[k] = f.e[r * f.lanes + k];
            row[f.lanes + k] = f.g[r * f.lanes + k];
        }
    }
    return record;
}

// Random powers, gap indices and accumulators; exponents planted so that
// about one lane in 'plant' matches, half of them through e - p (e in
// [p, 2p)), the rest drawn from [0, 2p) or, for large p, anywhere.
lane_fixture random_fixture(uint32_t lanes, uint32_t rows, uint64_t p, uint32_t plant,
                            std::mt19937& rng) {
    lane_fixture f;
    f.lanes = lanes;
    f.rows = rows;
    f.p = p;
    std::uniform_int_distribution<uint64_t> residue(0, p - 1);
    f.powers.resize(16);
    for (auto& t : f.powers)
        t = static_cast<int64_t>(residue(rng));
    f.powers[0] = 1;                           // a lane that stands still
    f.powers[1] = static_cast<int64_t>(p - 1); // and one that flips sign
    f.start.resize(lanes);
    for (auto& a : f.start)
        a = static_cast<int64_t>(residue(rng));
    f.e.assign(static_cast<size_t>(rows) * lanes, 0);
    f.g.assign(static_cast<size_t>(rows) * lanes, 0);
    for (auto& gi : f.g)
        gi = static_cast<uint32_t>(rng() % 16);
    // Accumulator values at every row, walking down from the top row.
    std::vector<uint64_t> a(f.start.begin(), f.start.end());
    for (int32_t i = static_cast<int32_t>(rows) - 1; i >= 0; i--) {
        for (uint32_t k = 0; k < lanes; k++) {
            size_t slot = static_cast<size_t>(i) * lanes + k;
            if (i != static_cast<int32_t>(rows) - 1)
                a[k] = a[k] * static_cast<uint64_t>(f.powers[f.g[slot]]) % p;
            uint32_t pick = static_cast<uint32_t>(rng() % (2 * plant));
            if (pick == 0)
                f.e[slot] = static_cast<uint32_t>(a[k]);
            else if (pick == 1)
                f.e[slot] = static_cast<uint32_t>(a[k] + p);
            else if (2 * p <= 0xFFFFFFFFull)
                f.e[slot] = static_cast<uint32_t>(rng() % (2 * p));
            else
                f.e[slot] = static_cast<uint32_t>(rng());
        }
    }
    return f;
}

class lane_kernel_test : public ::testing::Test {
  protected:
    void SetUp() override { install_fatal_throw(); }
};

// Every kernel finds exactly the reference's candidate rows, in order,
// resuming from each, and leaves the reference's accumulators.
TEST_F(lane_kernel_test, kernels_follow_the_reference_walk) {
    std::mt19937 rng(20240611);
    const uint64_t primes[] = {3, 5, 101, 65521, 2147483629, 2147483647};
    for (const named_kernel& k : kernels_under_test()) {
        for (uint64_t p : primes) {
            for (uint32_t rows : {1u, 2u, 7u, 300u}) {
                lane_fixture f = random_fixture(k.lanes, rows, p, 9, rng);
                int64_t* record = make_record(f);
                std::vector<int64_t> acc = f.start;
                std::vector<int32_t> expected =
                    reference_rows(f, static_cast<int32_t>(rows) - 1, &acc);
                std::vector<int32_t> got;
                mod_begin(p);
                int32_t v = static_cast<int32_t>(rows) - 1;
                do {
                    v = call_kernel(k, f.powers.data(), record, v, p);
                    got.push_back(v);
                } while (v >= 0 && got.size() <= rows + 1);
                mod_end();
                SCOPED_TRACE(k.name + " p=" + std::to_string(p) + " rows=" + std::to_string(rows));
                EXPECT_EQ(got, expected);
                for (uint32_t j = 0; j < k.lanes; j++)
                    EXPECT_EQ(record[j], acc[j]) << "lane " << j;
                aligned_release(record);
            }
        }
    }
}

// v = 0 walks no row: accumulators unchanged, -1.  A match through e - p
// (p <= e < 2p) is found in every lane position.
TEST_F(lane_kernel_test, row_zero_and_the_e_minus_p_test_in_every_lane) {
    const uint64_t p = 1000003;
    for (const named_kernel& k : kernels_under_test()) {
        SCOPED_TRACE(k.name);
        lane_fixture f;
        f.lanes = k.lanes;
        f.rows = 2;
        f.p = p;
        f.powers = {1, 2, 3, 4};
        f.start.assign(k.lanes, 7);
        f.e.assign(2 * k.lanes, 500000); // no lane matches anywhere
        f.g.assign(2 * k.lanes, 0);      // multiply by 1: row 0 values = row 1 values
        mod_begin(p);
        int64_t* record = make_record(f);
        EXPECT_EQ(call_kernel(k, f.powers.data(), record, 0, p), -1);
        for (uint32_t j = 0; j < k.lanes; j++)
            EXPECT_EQ(record[j], 7);
        EXPECT_EQ(call_kernel(k, f.powers.data(), record, 1, p), -1);
        aligned_release(record);
        for (uint32_t lane = 0; lane < k.lanes; lane++) {
            f.e.assign(2 * k.lanes, 500000);
            f.e[lane] = static_cast<uint32_t>(p + 7); // row 0, e in [p, 2p) with A = e - p
            record = make_record(f);
            EXPECT_EQ(call_kernel(k, f.powers.data(), record, 1, p), 0) << "lane " << lane;
            aligned_release(record);
        }
        mod_end();
    }
}

} // namespace
