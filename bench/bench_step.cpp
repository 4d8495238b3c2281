// Per-prime overhead of the lane walk: the share of the per-prime step that
// is not the row kernel (table fill, tail walk, lane starts with their
// powers, the row tests at candidate rows, the modulus record), for a
// small, a workload-sized and a large sieve.
//
// Each sieve is a real finished term table (base 2, both signs, scattered
// over 10^6 .. 2*10^6, dummies included) with the tables of the sieve
// setup for one code path.  The step runs over a fixed set of primes just
// above 2*10^9 (all above nmax/2, so the lane walk), once with the path's
// record as it is and once with a copy whose kernels return -1 at once.
// The difference is the kernel's time; the stub's time is the overhead.
// Both variants run alternately, one sample each per round, each on a
// worker of its own inside one rounding scope, as the run's worker; hits
// are discarded, so nothing is written.  The plain kernel is used.
#include <cstdio>
#include <vector>

#include "bench/bench_common.h"
#include "bench/bench_tuning.h"
#include "engine/engine_internal.h"
#include "run/settings.h"
#include "support/support.h"
#include "terms/term_table.h"

namespace {

#if KV_BUILD_64
const char* const path_names[3] = {"", "intel", "amd"};
#else
const char* const path_names[3] = {"", "x87", "sse2"};
#endif

int32_t stub_kernel(int64_t*, const uint32_t*, const int64_t*, int32_t, const modulus_record*) {
    return -1;
}

void discard_hit(void*, uint32_t, int, uint64_t) {}

// Nanoseconds per prime of one sample: passes over the primes for at least
// sample_ns after one untimed pass, on a worker of the path.
double time_step(const code_path_record* path, const sieve_tables_record* tables,
                 const std::vector<uint64_t>& primes, uint64_t sample_ns) {
    sieve_worker_record worker;
    open_sieve_worker(&worker, path, tables, discard_hit, nullptr);
    open_rounding_scope(&worker.rounding);
    for (uint64_t p : primes)
        sieve_step(&worker, p);
    uint64_t passes = 0;
    uint64_t start = now_ns();
    uint64_t end = start;
    do {
        for (uint64_t p : primes)
            sieve_step(&worker, p);
        passes++;
        end = now_ns();
    } while (end - start < sample_ns);
    close_rounding_scope(&worker.rounding);
    close_sieve_worker(&worker);
    return static_cast<double>(end - start) / static_cast<double>(passes * primes.size());
}

} // namespace

int main(int argc, char** argv) {
    bench_options options = parse_bench_options(argc, argv);
    find_cache_sizes(0, 0, 0);
    const uint32_t rounds = options.smoke ? 1 : bench_samples;
    const uint64_t sample_ns = options.smoke ? smoke_sample_ns : bench_sample_ns;
    const uint32_t* sizes = options.smoke ? smoke_step_sizes : step_sizes;
    const uint32_t size_count = options.smoke ? 1 : sizeof step_sizes / sizeof step_sizes[0];

    std::vector<uint64_t> primes;
    for (uint64_t p = next_prime(bench_lane_prime_low); primes.size() < step_primes;
         p = next_prime(p + 1))
        primes.push_back(p);

    std::printf("Per-prime step, lane walk, %u primes from %llu: microseconds per prime "
                "(median, min-max of %u)\n",
                step_primes, static_cast<unsigned long long>(primes[0]), rounds);
    std::printf("%-7s %9s %8s %10s %16s %10s %16s %9s %10s\n", "path", "terms", "entries",
                "step us", "min-max", "stub us", "min-max", "overhead", "kernel ns");
    for (uint32_t z = 0; z < size_count; z++) {
        std::vector<bench_term> list = scattered_terms(sizes[z], e2e_nmin, e2e_nmax, e2e_seed + z);
        load_term_table(list, e2e_base);
        const uint64_t entries = entry_total();
        settings.prefetch_choice = prefetch_never;
        for (int path_index = 1; path_index <= 2; path_index++) {
            const code_path_record* path = find_code_path(path_index);
            code_path_record stub = *path;
            stub.kernel = stub_kernel;
            stub.kernel_prefetch = stub_kernel;
            sieve_tables_record tables;
            build_sieve_tables(&tables, path->lanes);
            std::vector<double> real_ns, stub_ns, share, kernel_ns;
            for (uint32_t round = 0; round < rounds; round++) {
                double real = time_step(path, &tables, primes, sample_ns);
                double bare = time_step(&stub, &tables, primes, sample_ns);
                real_ns.push_back(real / 1000);
                stub_ns.push_back(bare / 1000);
                share.push_back(bare / real);
                kernel_ns.push_back((real - bare) / static_cast<double>(entries));
            }
            release_sieve_tables(&tables);
            sample_stats r = summarise(real_ns), b = summarise(stub_ns), s = summarise(share),
                         k = summarise(kernel_ns);
            char real_spread[40], stub_spread[40];
            std::snprintf(real_spread, sizeof real_spread, "%.2f-%.2f", r.min, r.max);
            std::snprintf(stub_spread, sizeof stub_spread, "%.2f-%.2f", b.min, b.max);
            std::printf("%-7s %9u %8llu %10.2f %16s %10.2f %16s %8.1f%% %10.3f\n",
                        path_names[path_index], sizes[z], static_cast<unsigned long long>(entries),
                        r.median, real_spread, b.median, stub_spread, 100 * s.median, k.median);

            json_line line;
            json_text(&line, "bench", "step");
            json_text(&line, "path", path_names[path_index]);
            json_integer(&line, "terms", sizes[z]);
            json_integer(&line, "entries", entries);
            json_integer(&line, "primes", primes.size());
            json_stats(&line, r, "us/prime");
            json_number(&line, "stub_median", b.median);
            json_number(&line, "stub_min", b.min);
            json_number(&line, "stub_max", b.max);
            json_number(&line, "overhead_share_median", s.median);
            json_number(&line, "overhead_share_min", s.min);
            json_number(&line, "overhead_share_max", s.max);
            json_number(&line, "kernel_ns_per_entry", k.median);
            emit_json(options, line);
        }
        release_term_table();
    }
    std::printf(
        "overhead: stub time over step time (fill, tail walk, lane starts, candidate rows);\n"
        "kernel ns: (step - stub) per entry, the kernel's cost per lane step in place.\n");
    return 0;
}
