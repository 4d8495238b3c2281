// Row kernels of the lane walk in isolation: nanoseconds per lane step (one
// modular product and one candidate test per lane per row) for every code
// path of the build, plain and with software prefetch, and for the portable
// kernel of the same lane count (for the AVX2 kernels, which have no
// portable kernel of 32 lanes, the AMD kernel), on lane records that fit
// the L2 cache and on records four times its size.
//
// Each lane count gets its own records: random accumulators below p, random
// exponents of the end-to-end workload's range (all below p, so the e - p
// test never matches), random gap indices into a filled powers table.  A
// pass walks a record from its top row to row 0; should a kernel stop at a
// candidate row (A = e, about once in p lane steps), the pass resumes from
// that row, and only the rows actually advanced are counted.  One sample
// repeats passes for at least bench_sample_ns.  The samples run in rounds,
// every kernel once per round, so slow drifts of the machine touch all
// kernels alike; a kernel's ratio to the portable kernel is taken within
// each round, and its median over the rounds is reported.
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_common.h"
#include "bench/bench_tuning.h"
#include "engine/engine.h"
#include "engine/kernels/kernels.h"
#include "support/support.h"

namespace {

struct kernel_entry {
    const char* name;
    lane_kernel_fn kernel;
    uint32_t lanes;
    const char* portable_name; // the portable kernel it is compared with; null for a portable one
};

struct record_set {
    uint32_t lanes;
    uint32_t rows[2]; // fit-L2 record, beyond-L2 record
    int64_t* record[2];
};

#if KV_BUILD_64
// The AVX2 kernels take the powers table in Montgomery form and the
// Montgomery record of p; these wrappers give them the common kernel
// signature, with the table converted once from the benchmark's table.
modulus_record avx2_modulus_record;
uint32_t* avx2_table = nullptr;

int32_t avx2_plain(int64_t* accumulators, const uint32_t* rows, const int64_t*, int32_t v,
                   const modulus_record*) {
    return lane_kernel_avx2(accumulators, rows, avx2_table, v, &avx2_modulus_record);
}
int32_t avx2_prefetch(int64_t* accumulators, const uint32_t* rows, const int64_t*, int32_t v,
                      const modulus_record*) {
    return lane_kernel_avx2_prefetch(accumulators, rows, avx2_table, v, &avx2_modulus_record);
}

void convert_avx2_table(const int64_t* powers, uint64_t p) {
    avx2_modulus_record = montgomery_modulus(static_cast<uint32_t>(p));
    avx2_table = static_cast<uint32_t*>(
        aligned_alloc_or_exit(64, (kernel_powers_entries + 1) * 4, "Montgomery powers table"));
    for (uint32_t g = 0; g < kernel_powers_entries; g++)
        avx2_table[g] = montgomery_form(static_cast<uint32_t>(powers[g]), avx2_modulus_record);
    avx2_table[kernel_powers_entries] = 0;
}

// The AVX2 kernels (when the machine has AVX2) are compared with the AMD
// kernel, the fastest of the other paths.
const kernel_entry kernel_list[] = {
    {"intel", lane_kernel_intel, 4, "portable4"},
    {"intel+prefetch", lane_kernel_intel_prefetch, 4, "portable4"},
    {"portable4", lane_kernel_portable_4, 4, nullptr},
    {"amd", lane_kernel_amd, 6, "portable6"},
    {"amd+prefetch", lane_kernel_amd_prefetch, 6, "portable6"},
    {"portable6", lane_kernel_portable_6, 6, nullptr},
    {"avx2", avx2_plain, avx2_lanes, "amd"},
    {"avx2+prefetch", avx2_prefetch, avx2_lanes, "amd"},
};
#else
const kernel_entry kernel_list[] = {
    {"x87", lane_kernel_x87, 2, "portable2"},
    {"x87+prefetch", lane_kernel_x87_prefetch, 2, "portable2"},
    {"portable2", lane_kernel_portable_2, 2, nullptr},
    {"sse2", lane_kernel_sse2, 4, "portable4"},
    {"sse2+prefetch", lane_kernel_sse2_prefetch, 4, "portable4"},
    {"portable4", lane_kernel_portable_4, 4, nullptr},
};
#endif
constexpr uint32_t listed_kernels = sizeof kernel_list / sizeof kernel_list[0];
const char* const size_names[2] = {"fits L2", "4x L2"};

// The rows of a record: right after its K accumulators.
uint32_t* rows_of(int64_t* record, uint32_t lanes) {
    return reinterpret_cast<uint32_t*>(record + lanes);
}

// A record of about bytes bytes for K lanes (at least two rows): K
// accumulators, then the rows.
int64_t* make_record(uint32_t lanes, uint64_t bytes, uint64_t p, uint64_t* seed,
                     uint32_t* rows_out) {
    const uint64_t row_bytes = 8ull * lanes;
    uint64_t rows = bytes / row_bytes;
    if (rows < 3) rows = 3;
    rows -= 1; // the header takes one row's worth
    int64_t* record = static_cast<int64_t*>(
        aligned_alloc_or_exit(64, static_cast<uint32_t>((rows + 1) * row_bytes), "lane record"));
    for (uint32_t k = 0; k < lanes; k++)
        record[k] = static_cast<int64_t>(next_random(seed) % p);
    const uint32_t exponent_span = kernel_exponent_high - kernel_exponent_low;
    for (uint32_t r = 0; r < rows; r++) {
        uint32_t* row = lane_row(rows_of(record, lanes), lanes, r);
        for (uint32_t k = 0; k < lanes; k++) {
            row[k] = kernel_exponent_low + static_cast<uint32_t>(next_random(seed) % exponent_span);
            row[lanes + k] = static_cast<uint32_t>(next_random(seed) % kernel_powers_entries);
        }
    }
    *rows_out = static_cast<uint32_t>(rows);
    return record;
}

// Rows advanced by one pass over a record from its top row to row 0.
uint64_t walk_record(const kernel_entry& entry, const int64_t* powers, int64_t* record,
                     uint32_t rows, const modulus_record* m) {
    uint64_t advanced = 0;
    int32_t v = static_cast<int32_t>(rows - 1);
    while (v > 0) {
        int32_t stop = entry.kernel(record, rows_of(record, entry.lanes), powers, v, m);
        if (stop < 0) {
            advanced += static_cast<uint64_t>(v);
            break;
        }
        advanced += static_cast<uint64_t>(v - stop);
        v = stop;
    }
    return advanced;
}

// One sample: passes for at least sample_ns after one untimed pass; returns
// elapsed nanoseconds and lane steps through the pointers (integers only:
// the rounding scope is open).
void time_kernel(const kernel_entry& entry, const int64_t* powers, int64_t* record, uint32_t rows,
                 const modulus_record* m, uint64_t sample_ns, uint64_t* elapsed, uint64_t* steps) {
    walk_record(entry, powers, record, rows, m);
    uint64_t advanced = 0;
    uint64_t start = now_ns();
    uint64_t end = start;
    do {
        advanced += walk_record(entry, powers, record, rows, m);
        end = now_ns();
    } while (end - start < sample_ns);
    *elapsed = end - start;
    *steps = advanced * entry.lanes;
}

const record_set* records_for(const std::vector<record_set>& sets, uint32_t lanes) {
    for (const record_set& set : sets)
        if (set.lanes == lanes) return &set;
    return nullptr;
}

uint32_t index_of(const char* name) {
    for (uint32_t i = 0; i < listed_kernels; i++)
        if (std::strcmp(kernel_list[i].name, name) == 0) return i;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    bench_options options = parse_bench_options(argc, argv);
    find_cache_sizes(0, 0, 0);
    const uint32_t rounds = options.smoke ? 1 : bench_samples;
    const uint64_t sample_ns = options.smoke ? smoke_sample_ns : bench_sample_ns;
    const uint64_t l2_bytes = uint64_t{l2_cache_kb} * 1024;
    const uint64_t size_bytes[2] = {
        options.smoke ? smoke_record_bytes : l2_bytes / kernel_fit_l2_divisor,
        options.smoke ? 4 * smoke_record_bytes : l2_bytes * kernel_beyond_l2_factor};
    const uint64_t p = next_prime(bench_lane_prime_low);
    // The AVX2 kernels, last in the list, only where the machine has AVX2.
    const uint32_t kernel_count = KV_BUILD_64 && !has_avx2() ? listed_kernels - 2 : listed_kernels;
    uint64_t seed = 1;

    // Powers table x^(g+1), x = 3^(2^20) mod p, as the step would fill it.
    int64_t* powers =
        static_cast<int64_t*>(aligned_alloc_or_exit(64, kernel_powers_entries * 8, "powers table"));
    rounding_scope_record scope = {0, 0};
    open_rounding_scope(&scope);
    const modulus_record m = reciprocal_modulus(p);
    powers[0] = powmod_reciprocal(3, 1u << 20, &m);
    for (uint32_t g = 1; g < kernel_powers_entries; g++)
        powers[g] = mulmod_reciprocal(powers[g - 1], powers[0], &m);
    close_rounding_scope(&scope);
#if KV_BUILD_64
    convert_avx2_table(powers, p);
#endif

    std::vector<record_set> sets;
    for (uint32_t k = 0; k < kernel_count; k++) {
        const kernel_entry& entry = kernel_list[k];
        if (records_for(sets, entry.lanes)) continue;
        record_set set;
        set.lanes = entry.lanes;
        for (int z = 0; z < 2; z++)
            set.record[z] = make_record(entry.lanes, size_bytes[z], p, &seed, &set.rows[z]);
        sets.push_back(set);
    }

    // elapsed[z][k][round] and steps[z][k][round]
    std::vector<uint64_t> elapsed(2 * kernel_count * rounds), steps(2 * kernel_count * rounds);
    open_rounding_scope(&scope);
    for (uint32_t round = 0; round < rounds; round++)
        for (int z = 0; z < 2; z++)
            for (uint32_t k = 0; k < kernel_count; k++) {
                const record_set* set = records_for(sets, kernel_list[k].lanes);
                size_t at = (static_cast<size_t>(z) * kernel_count + k) * rounds + round;
                time_kernel(kernel_list[k], powers, set->record[z], set->rows[z], &m, sample_ns,
                            &elapsed[at], &steps[at]);
            }
    close_rounding_scope(&scope);

    std::printf("Lane kernels, p = %llu, L2 %u KiB: ns per lane step (median, min-max of %u)\n",
                static_cast<unsigned long long>(p), l2_cache_kb, rounds);
    std::printf("%-16s %5s %-8s %10s %10s %18s %10s\n", "kernel", "lanes", "record", "KiB",
                "ns/step", "min-max", "vs port.");
    for (int z = 0; z < 2; z++)
        for (uint32_t k = 0; k < kernel_count; k++) {
            const kernel_entry& entry = kernel_list[k];
            const record_set* set = records_for(sets, entry.lanes);
            std::vector<double> ns, ratio;
            size_t base = (static_cast<size_t>(z) * kernel_count + k) * rounds;
            size_t portable_base = (static_cast<size_t>(z) * kernel_count +
                                    (entry.portable_name ? index_of(entry.portable_name) : k)) *
                                   rounds;
            for (uint32_t round = 0; round < rounds; round++) {
                double mine = static_cast<double>(elapsed[base + round]) /
                              static_cast<double>(steps[base + round]);
                double portable = static_cast<double>(elapsed[portable_base + round]) /
                                  static_cast<double>(steps[portable_base + round]);
                ns.push_back(mine);
                ratio.push_back(portable / mine);
            }
            sample_stats s = summarise(ns), r = summarise(ratio);
            const uint64_t record_kib = (uint64_t{set->rows[z]} + 1) * 8 * entry.lanes / 1024;
            char spread[40], versus[16];
            std::snprintf(spread, sizeof spread, "%.3f-%.3f", s.min, s.max);
            if (entry.portable_name)
                std::snprintf(versus, sizeof versus, "x%.2f", r.median);
            else
                std::snprintf(versus, sizeof versus, "-");
            std::printf("%-16s %5u %-8s %10llu %10.3f %18s %10s\n", entry.name, entry.lanes,
                        size_names[z], static_cast<unsigned long long>(record_kib), s.median,
                        spread, versus);

            json_line line;
            json_text(&line, "bench", "kernel");
            json_text(&line, "name", entry.name);
            json_integer(&line, "lanes", entry.lanes);
            json_text(&line, "record", z == 0 ? "fit_l2" : "beyond_l2");
            json_integer(&line, "record_bytes", (uint64_t{set->rows[z]} + 1) * 8 * entry.lanes);
            json_integer(&line, "l2_kb", l2_cache_kb);
            json_integer(&line, "p", p);
            json_stats(&line, s, "ns/lane-step");
            if (entry.portable_name) {
                json_text(&line, "portable", entry.portable_name);
                json_number(&line, "speedup_median", r.median);
                json_number(&line, "speedup_min", r.min);
                json_number(&line, "speedup_max", r.max);
            }
            emit_json(options, line);
        }
    std::printf(
        "vs port.: the portable kernel's time over this kernel's (above 1 = faster), per round.\n");
    for (record_set& set : sets)
        for (int z = 0; z < 2; z++)
            aligned_release(set.record[z]);
    aligned_release(powers);
#if KV_BUILD_64
    aligned_release(avx2_table);
#endif
    return 0;
}
