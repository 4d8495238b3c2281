// Shared set-up of the engine tests: the portable code-path records, a
// term table loaded from exponent lists, a sieve run of one worker over
// freshly built tables, the rounding scope around arithmetic outside a
// worker, and edge-biased operands and the reference list of test primes.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/engine_internal.h"

// Records with the portable kernels for two, four and six lanes, so the
// engine tests can run every lane count outside the build's own paths.
extern const code_path_record portable_paths[3];

// A code path with the name a test trace shows.
struct path_case {
    std::string name;
    const code_path_record* path;
};
// The portable records for two, four and six lanes, then every path of the
// build (available on the running processor or not).
std::vector<path_case> all_paths();

// Loads and finishes a term table of base b; an empty list leaves its sign
// out.  Settings reset, quiet, no factors file, prefetch never; the
// dummy limit as given (the default keeps the gaps as they are).
void load_term_table(uint32_t base, const std::vector<uint32_t>& woodall,
                     const std::vector<uint32_t>& cullen, uint32_t dummy_limit = 1u << 30);

// One worker of a path over tables built from the loaded term table.
struct engine_run {
    sieve_tables_record tables;
    sieve_worker_record worker;
};
// Builds the tables and opens the worker, prefetching when
// settings.prefetch_choice > 0; hits go to on_hit, or to the found-factor
// handler when it is null.
void open_engine_run(engine_run* run, const code_path_record* path, hit_handler_fn on_hit = nullptr,
                     void* context = nullptr);
// The step for p inside the worker's rounding scope.
void step_engine_run(engine_run* run, uint64_t p);
void close_engine_run(engine_run* run);

// The rounding scope of the arithmetic called outside a worker, opened and
// closed in pairs as a worker's owner does.
void begin_rounding();
void end_rounding();

// The modulus record of p, made inside a scope of its own.
modulus_record test_modulus(uint64_t p);

// A view of count values of T inside storage at a multiple of 64 bytes, as
// the sieve setup aligns its tables; storage is resized and zeroed.
template <typename T> T* aligned_view(std::vector<T>& storage, size_t count) {
    storage.assign(count + 64 / sizeof(T), T{});
    const uintptr_t address = reinterpret_cast<uintptr_t>(storage.data());
    return reinterpret_cast<T*>((address + 63) & ~uintptr_t(63));
}

// A residue of p, edge values (0, 1, 2, p - 1, p - 2) half of the time.
uint64_t edge_residue(std::mt19937_64& rng, uint64_t p);
// As edge_residue, never 0.
uint64_t edge_unit(std::mt19937_64& rng, uint64_t p);
// Tiny primes, the primes just below 2^31 and random primes between.
std::vector<uint64_t> reference_primes(std::mt19937_64& rng, size_t count = 24);
