// Modular arithmetic of the build, nanoseconds per operation, modulo a
// prime just above 2*10^9 (where workload (a) of the end-to-end benchmark
// sieves):
// - mulmod in the build's form, as one dependent chain (latency: the
//   direct walk's and the powers' chains) and as four independent chains
//   (throughput: what the lane kernels overlap);
// - powmod, the scalar form and the two-lane form, exponents of 21 bits as
//   in the lane starts of a sieve over 10^6 .. 2*10^6, each result the next
//   base (one operation = one power);
// - invmod of varying 32-bit bases (one operation = one inverse);
// - fill_powers_table, the scalar fill and each code path's fill, dense up
//   to 1023 (one operation = one table entry).
// Google Benchmark measures in the x86-64 build; the 32-bit build uses the
// small harness of mini_benchmark.h with the same output.  Every benchmark
// reports items_per_second; bench/report.py turns it into ns per operation.
#if KV_MINI_BENCHMARK
#include "bench/mini_benchmark.h"
#else
#include <benchmark/benchmark.h>
#endif

#include <string>

#include "bench/bench_common.h"
#include "bench/bench_tuning.h"
#include "engine/engine.h"
#include "engine/kernels/kernels.h"
#include "support/support.h"

namespace {

constexpr uint32_t fill_lmin = 1023;
constexpr uint64_t power_exponent = 1500007; // 21 bits
constexpr uint32_t invmod_bases = 1024;

uint64_t modulus() {
    return next_prime(bench_lane_prime_low);
}

#if KV_BUILD_64
const char* const path_names[3] = {"", "intel", "amd"};
const powmod_fn powmod_two_lane_of_build = powmod_two_lane;
const char* const two_lane_name = "powmod_two_lane";
#else
const char* const path_names[3] = {"", "x87", "sse2"};
const powmod_fn powmod_two_lane_of_build = powmod_two_lane_sse2;
const char* const two_lane_name = "powmod_two_lane_sse2";
#endif

void bench_mulmod_chain(benchmark::State& state) {
    const uint64_t p = modulus();
    rounding_scope_record scope = {0, 0};
    open_rounding_scope(&scope);
    const modulus_record m = reciprocal_modulus(p);
    int64_t x = 12345, c = static_cast<int64_t>(p / 3 + 7);
    for (auto _ : state)
        x = mulmod_reciprocal(x, c, &m);
    close_rounding_scope(&scope);
    benchmark::DoNotOptimize(x);
    state.SetItemsProcessed(state.iterations());
}

void bench_mulmod_independent(benchmark::State& state) {
    const uint64_t p = modulus();
    rounding_scope_record scope = {0, 0};
    open_rounding_scope(&scope);
    const modulus_record m = reciprocal_modulus(p);
    int64_t x0 = 11, x1 = 13, x2 = 17, x3 = 19, c = static_cast<int64_t>(p / 3 + 7);
    for (auto _ : state) {
        x0 = mulmod_reciprocal(x0, c, &m);
        x1 = mulmod_reciprocal(x1, c, &m);
        x2 = mulmod_reciprocal(x2, c, &m);
        x3 = mulmod_reciprocal(x3, c, &m);
    }
    close_rounding_scope(&scope);
    int64_t sum = x0 + x1 + x2 + x3;
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * 4);
}

void bench_powmod(benchmark::State& state, powmod_fn power) {
    const uint64_t p = modulus();
    rounding_scope_record scope = {0, 0};
    open_rounding_scope(&scope);
    const modulus_record m = reciprocal_modulus(p);
    int64_t x = 3;
    uint64_t e = power_exponent;
    for (auto _ : state) {
        x = power(x | 2, e, &m);
        e ^= 1;
    }
    close_rounding_scope(&scope);
    benchmark::DoNotOptimize(x);
    state.SetItemsProcessed(state.iterations());
}

void bench_invmod(benchmark::State& state) {
    const uint64_t p = modulus();
    uint32_t bases[invmod_bases];
    uint64_t seed = 7;
    for (uint32_t& a : bases) {
        do
            a = static_cast<uint32_t>(next_random(&seed));
        while (a < 2 || a % p == 0);
    }
    uint32_t i = 0;
    int64_t sum = 0;
    for (auto _ : state) {
        sum += invmod(bases[i], p);
        i = (i + 1) % invmod_bases;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

void bench_fill(benchmark::State& state, fill_powers_fn fill) {
    const uint64_t p = modulus();
    int64_t* powers =
        static_cast<int64_t*>(aligned_alloc_or_exit(64, (fill_lmin + 4) * 8, "powers table"));
    rounding_scope_record scope = {0, 0};
    open_rounding_scope(&scope);
    const modulus_record m = reciprocal_modulus(p);
    powers[0] = powmod_reciprocal(2, 1, &m);
    for (auto _ : state) {
        fill(powers, fill_lmin, nullptr, 0, &m);
        benchmark::ClobberMemory();
    }
    close_rounding_scope(&scope);
    aligned_release(powers);
    state.SetItemsProcessed(state.iterations() * (fill_lmin + 1));
}

} // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("mulmod/chain", bench_mulmod_chain);
    benchmark::RegisterBenchmark("mulmod/independent4", bench_mulmod_independent);
    benchmark::RegisterBenchmark("powmod",
                                 [](benchmark::State& s) { bench_powmod(s, powmod_reciprocal); });
    benchmark::RegisterBenchmark(
        two_lane_name, [](benchmark::State& s) { bench_powmod(s, powmod_two_lane_of_build); });
    benchmark::RegisterBenchmark("invmod", bench_invmod);
    benchmark::RegisterBenchmark("fill_powers_table/scalar",
                                 [](benchmark::State& s) { bench_fill(s, fill_powers_table); });
    static std::string fill_names[3];
    for (int path = 1; path <= 2; path++) {
        fill_names[path] = std::string("fill_powers_table/") + path_names[path];
        fill_powers_fn fill = find_code_path(path)->fill_powers_table;
        benchmark::RegisterBenchmark(fill_names[path].c_str(),
                                     [fill](benchmark::State& s) { bench_fill(s, fill); });
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
