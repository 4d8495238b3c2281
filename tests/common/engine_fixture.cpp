// Shared set-up of the engine tests (see engine_fixture.h).
#include "common/engine_fixture.h"

#include "common/reference_math.h"
#include "engine/kernels/kernels.h"
#include "factors/factors.h"
#include "progress/progress.h"
#include "run/settings.h"
#include "terms/term_table.h"

// Turns plain exponent lists into a sieve that tests can step one prime at a time. load_term_table
// fills the global settings and term table, open_engine_run builds sieve tables from them and
// opens a worker, step_engine_run feeds it a prime and close_engine_run releases both. The other
// functions supply code paths, moduli and random operands.
const code_path_record portable_paths[3] = {
    {1, "portable-2", "", "", 2, lane_kernel_portable_2, lane_kernel_portable_2, powmod_reciprocal,
     fill_powers_table, nullptr, sieve_step_reciprocal, runs_everywhere, nullptr, runs_everywhere},
    {2, "portable-4", "", "", 4, lane_kernel_portable_4, lane_kernel_portable_4, powmod_reciprocal,
     fill_powers_table, nullptr, sieve_step_reciprocal, runs_everywhere, nullptr, runs_everywhere},
    {3, "portable-6", "", "", 6, lane_kernel_portable_6, lane_kernel_portable_6, powmod_reciprocal,
     fill_powers_table, nullptr, sieve_step_reciprocal, runs_everywhere, nullptr, runs_everywhere},
};

void load_term_table(uint32_t base, const std::vector<uint32_t>& woodall,
                     const std::vector<uint32_t>& cullen, uint32_t dummy_limit) {
    reset_settings();
    reset_term_table();
    settings.quiet = 1;
    settings.factors_file = nullptr;
    settings.dummy_limit = dummy_limit;
    settings.prefetch_choice = prefetch_never;
    terms.base = base;
    // Index 0 stands for c = -1 and index 1 for c = +1, as in the add_term calls below.
    terms.sign_enabled[0] = !woodall.empty();
    terms.sign_enabled[1] = !cullen.empty();
    for (uint32_t n : woodall)
        add_term(n, -1);
    for (uint32_t n : cullen)
        add_term(n, +1);
    finish_term_table();
    factor_count = 0;
    run_phase = phase_start;
}

static void record_hit(void*, uint32_t j, int s, uint64_t p) {
    record_sieve_hit(j, s, p);
}

void open_engine_run(engine_run* run, const code_path_record* path, hit_handler_fn on_hit,
                     void* context) {
    build_sieve_tables(&run->tables, path->lanes);
    open_sieve_worker(&run->worker, path, &run->tables, on_hit ? on_hit : record_hit, context);
    // load_term_table sets prefetch_never, so a test that wants prefetching changes the choice
    // after loading and before opening the run.
    run->worker.prefetch = settings.prefetch_choice == prefetch_always;
}

void step_engine_run(engine_run* run, uint64_t p) {
    open_rounding_scope(&run->worker.rounding);
    sieve_step(&run->worker, p);
    close_rounding_scope(&run->worker.rounding);
}

void close_engine_run(engine_run* run) {
    // The worker was opened on these tables, so it is closed before they are released.
    close_sieve_worker(&run->worker);
    release_sieve_tables(&run->tables);
}

// A single record serves every pair, so pairs must not nest; test_modulus opens it too and belongs
// outside a begin_rounding pair.
static rounding_scope_record test_scope = {0, 0};

void begin_rounding() {
    open_rounding_scope(&test_scope);
}

void end_rounding() {
    close_rounding_scope(&test_scope);
}

modulus_record test_modulus(uint64_t p) {
    begin_rounding();
    const modulus_record m = reciprocal_modulus(p);
    end_rounding();
    return m;
}

uint64_t edge_residue(std::mt19937_64& rng, uint64_t p) {
    switch (rng() % 10) {
    case 0:
        return 0;
    case 1:
        return 1;
    case 2:
        return 2 % p;
    case 3:
        return p - 1;
    case 4:
        return p - 2;
    default:
        return rng() % p;
    }
}

uint64_t edge_unit(std::mt19937_64& rng, uint64_t p) {
    const uint64_t r = edge_residue(rng, p);
    // Zero becomes 1, so for large p about two draws in ten give 1.
    return r == 0 ? 1 : r;
}

std::vector<uint64_t> reference_primes(std::mt19937_64& rng, size_t count) {
    std::vector<uint64_t> primes = {3, 5, 7, 11, 13, 17, 31, 8191, 65537, 1000003};
    // Starting from 2^31 - 1, this adds the five largest primes below 2^31; a count under 15 still
    // returns 15.
    for (uint64_t n = 2147483647u; primes.size() < 15; n -= 2)
        if (is_prime(n)) primes.push_back(n);
    while (primes.size() < count) {
        // bits runs from 3 to 31, and n gets exactly that length with its top and lowest bits set:
        // bits = 3 gives 5 or 7. Repeated primes are possible.
        int bits = 3 + static_cast<int>(rng() % 29);
        uint64_t n = (rng() >> (64 - bits)) | 1u | (1ull << (bits - 1));
        if (n < 2147483648u && is_prime(n)) primes.push_back(n);
    }
    return primes;
}

std::vector<path_case> all_paths() {
    std::vector<path_case> list = {{"portable K=2", &portable_paths[0]},
                                   {"portable K=4", &portable_paths[1]},
                                   {"portable K=6", &portable_paths[2]}};
    for (uint32_t i = 0; i < code_path_count; i++)
        list.push_back({code_paths[i]->option_name, code_paths[i]});
    return list;
}
