// Sieve setup: the tables a sieve run shares among its workers, the worker
// record, and the run itself over one prime range on one code path (with
// one worker here, or with sieve threads in engine/sieve_threads.cpp).
//
// From the finished term table it builds
// - lmin and the ladder list: each worker fills its powers table (gmax + 4
//   entries, x^(g+1) for gap index g) densely up to lmin and forms only
//   the larger gap indices that actually occur, one product each, from
//   entry lmin and a lower entry.  lmin starts at gmax/2 (so every ladder
//   value stays at or below lmin), runs up through the gap indices that
//   occur without a hole, is raised to 3 mod 4 (the dense fill works in
//   passes of four) and then by whole passes of four as long as all four
//   indices occur.  With fewer than eight indices left above it the ladder
//   list would not pay, and the table is filled densely up to gmax;
// - the lane rows of each sign in use: u = entries/K rows of K exponents
//   and K gap indices, lane j holding entries j*u .. j*u+u-1, so the K
//   lanes of one row are next to each other in memory.  The K accumulators
//   that walk them belong to the worker.
// All tables are aligned to 64 bytes, a cache line.
#include <cstdlib>
#include <cstring>

#include "engine/engine_internal.h"
#include "factors/factors.h"
#include "primes/primes.h"
#include "progress/progress.h"
#include "run/settings.h"
#include "support/support.h"
#include "support/tuning.h"
#include "terms/term_table.h"

const char* const lane_record_label[2] = {"lane record of the -1 terms",
                                          "lane record of the +1 terms"};

void check_lane_record_fits(int s, uint32_t entries) {
    const uint64_t bytes = lane_record_bytes(entries, chosen_code_path()->lanes);
    if (bytes > max_block_bytes) allocation_failed(bytes, lane_record_label[s]);
}

// Ends the run as a failed allocation of label when a table of bytes could
// never be held, before any other table is allocated.
static void check_table_size(uint64_t bytes, const char* label) {
    if (bytes > max_block_bytes) allocation_failed(bytes, label);
}

// Bytes of a worker's powers table in Montgomery form: gmax + 64 entries
// (the vector fill runs up to 31 entries past lmin, the kernels read one
// entry past a gap index).
static uint64_t montgomery_powers_bytes() {
    return (uint64_t{terms.gmax} + 64) * 4;
}

// Marks every gap index that occurs in a sign in use; marks has gmax + 1 bytes.
static void mark_gaps(unsigned char* marks) {
    std::memset(marks, 0, static_cast<size_t>(terms.gmax) + 1);
    for (int s = 0; s < 2; s++) {
        if (terms.term_count[s] == 0) continue;
        const uint32_t* gaps = terms.gaps[s];
        uint32_t count = terms.entry_count[s] - 1;
        for (uint32_t i = 0; i < count; i++)
            marks[gaps[i]] = 1;
    }
}

// Chooses lmin from the gap marks and builds the ladder list when it pays.
static void choose_lmin(sieve_tables_record* tables, const unsigned char* marks) {
    const uint64_t gmax = terms.gmax;
    uint64_t e = gmax / 2;
    while (e < gmax && marks[e + 1])
        e++;
    e |= 3;
    while (e + 4 <= gmax && marks[e + 1] && marks[e + 2] && marks[e + 3] && marks[e + 4])
        e += 4;
    tables->ladder = nullptr;
    if (e + ladder_min_entries > gmax) {
        tables->lmin = terms.gmax;
        tables->llen = 0;
        return;
    }
    tables->lmin = static_cast<uint32_t>(e);
    uint32_t count = 0;
    for (uint64_t d = e + 1; d <= gmax; d++)
        count += marks[d];
    tables->llen = count;
    tables->ladder = static_cast<uint32_t*>(
        aligned_alloc_or_exit(cache_line_bytes, uint64_t{count} * 4, "ladder list"));
    uint32_t k = 0;
    for (uint64_t d = e + 1; d <= gmax; d++)
        if (marks[d]) tables->ladder[k++] = static_cast<uint32_t>(d - e - 1);
}

// Lane rows of sign s for K lanes.
static uint32_t* build_lane_rows(sieve_tables_record* tables, int s, uint32_t lanes) {
    const uint32_t m = terms.entry_count[s];
    const uint32_t u = m / lanes;
    const uint32_t* exponents = terms.exponents[s];
    const uint32_t* gaps = terms.gaps[s];
    // Sized as the lane record of the sign, its rows and the accumulators
    // that walk them, so the block is never empty (a sign of fewer entries
    // than the AVX2 path's lanes has no row).
    const uint64_t bytes = lane_record_bytes(m, lanes);
    uint32_t* rows = static_cast<uint32_t*>(
        aligned_alloc_or_exit(cache_line_bytes, bytes, lane_record_label[s]));
    for (uint32_t r = 0; r < u; r++) {
        uint32_t* row = lane_row(rows, lanes, r);
        for (uint32_t j = 0; j < lanes; j++) {
            uint32_t i = r + j * u;
            row[j] = exponents[i];
            // The last entry has no gap; its slot (top row of the last lane,
            // never read by the walk) holds 0.
            row[lanes + j] = i == m - 1 ? 0 : gaps[i];
        }
    }
    tables->rows[s] = u;
    // The rows and the accumulators that walk them: what the walk touches.
    tables->working_set_bytes += bytes;
    return rows;
}

void build_sieve_tables(sieve_tables_record* tables, uint32_t lanes) {
    std::memset(tables, 0, sizeof *tables);
    tables->lanes = lanes;
    // Each worker's powers table: a size beyond reach fails here, first.
    check_table_size((uint64_t{terms.gmax} + 4) * 8, "powers table");
    tables->powers_entries = terms.gmax + 4;
    unsigned char* marks =
        static_cast<unsigned char*>(alloc_or_exit(uint64_t{terms.gmax} + 1, "gap marks"));
    mark_gaps(marks);
    choose_lmin(tables, marks);
    std::free(marks);
    if (settings.verbose >= 2)
        report_line(1, "gmax=%u,gmul=%u,lmin=%u,llen=%u", terms.gmax, terms.gmul, tables->lmin,
                    tables->llen);
    tables->working_set_bytes = uint64_t{tables->powers_entries} * 8;
    for (int s = 0; s < 2; s++)
        if (terms.term_count[s] != 0) tables->lane_rows[s] = build_lane_rows(tables, s, lanes);
}

void release_sieve_tables(sieve_tables_record* tables) {
    if (tables->llen != 0) aligned_release(tables->ladder);
    for (int s = 0; s < 2; s++)
        aligned_release(tables->lane_rows[s]);
    std::memset(tables, 0, sizeof *tables);
}

uint64_t sieve_worker_table_bytes(const sieve_tables_record* tables, const code_path_record* path) {
    uint64_t bytes = uint64_t{tables->powers_entries} * 8;
    if (path->montgomery != nullptr) {
        bytes += montgomery_powers_bytes();
#if KV_LARGE_PRIMES
        bytes += uint64_t{tables->powers_entries} * sizeof(shoup64_entry);
#endif
    }
    return bytes;
}

void open_sieve_worker(sieve_worker_record* worker, const code_path_record* path,
                       const sieve_tables_record* tables, hit_handler_fn on_hit, void* context) {
    KV_ASSERT(path->lanes == tables->lanes && path->lanes <= max_lanes);
    std::memset(worker, 0, sizeof *worker);
    worker->path = path;
    worker->tables = tables;
    worker->on_hit = on_hit;
    worker->hit_context = context;
    worker->powers = static_cast<int64_t*>(aligned_alloc_or_exit(
        cache_line_bytes, uint64_t{tables->powers_entries} * 8, "powers table"));
    if (path->montgomery != nullptr) {
        // Cleared: the kernels load entries in pairs, past what a prime fills.
        const uint64_t bytes = montgomery_powers_bytes();
        worker->montgomery_powers = static_cast<uint32_t*>(
            aligned_alloc_or_exit(cache_line_bytes, bytes, "Montgomery powers table"));
        std::memset(worker->montgomery_powers, 0, static_cast<size_t>(bytes));
#if KV_LARGE_PRIMES
        worker->quotient_powers = static_cast<shoup64_entry*>(aligned_alloc_or_exit(
            cache_line_bytes, uint64_t{tables->powers_entries} * sizeof(shoup64_entry),
            "powers table"));
#endif
    }
}

void close_sieve_worker(sieve_worker_record* worker) {
    KV_ASSERT(!worker->rounding.open);
    aligned_release(worker->powers);
    aligned_release(worker->montgomery_powers);
    worker->powers = nullptr;
    worker->montgomery_powers = nullptr;
#if KV_LARGE_PRIMES
    aligned_release(worker->quotient_powers);
    worker->quotient_powers = nullptr;
#endif
}

namespace {

// The run's hit handler: the found-factor handler.
void record_hit(void*, uint32_t j, int s, uint64_t p) {
    record_sieve_hit(j, s, p);
}

// The generator's callback of the run: one step of the worker.
void step_prime(void* context, uint64_t p) {
    run_step(static_cast<sieve_worker_record*>(context), p);
}

// Pending events act at a prime boundary under the caller's own
// floating-point state: reports and saves compute their figures as the
// rest of the program does.
void process_events_between_primes(void* context, uint64_t p) {
    sieve_worker_record* worker = static_cast<sieve_worker_record*>(context);
    close_rounding_scope(&worker->rounding);
    process_events(p);
    open_rounding_scope(&worker->rounding);
}

void poll_timers_after_block(void*) {
    poll_timers();
}

} // namespace

// The run of one thread: one worker steps every prime as the generator
// delivers it, and events act before any prime.
static void run_one_worker(const code_path_record* path, const sieve_tables_record* tables,
                           uint64_t pmin, uint64_t pmax) {
    sieve_worker_record worker;
    open_sieve_worker(&worker, path, tables, record_hit, nullptr);
    worker.prefetch = settings.prefetch_choice == prefetch_always;
    const prime_consumer_record consumer = {step_prime, &worker, &event_pending,
                                            process_events_between_primes, poll_timers_after_block};
    open_rounding_scope(&worker.rounding);
    run_primes(pmin, pmax, &consumer);
    close_rounding_scope(&worker.rounding);
    close_sieve_worker(&worker);
}

// Returns when the range is complete.
void run_sieve_on_path(const code_path_record* path, uint64_t pmin, uint64_t pmax) {
    // The Montgomery table is the first table of such a path's run.
    if (path->montgomery != nullptr)
        check_table_size(montgomery_powers_bytes(), "Montgomery powers table");
#if KV_LARGE_PRIMES
    // And the table with quotients of that path in the large-prime program.
    if (path->montgomery != nullptr)
        check_table_size((uint64_t{terms.gmax} + 4) * sizeof(shoup64_entry), "powers table");
#endif
    sieve_tables_record tables;
    build_sieve_tables(&tables, path->lanes);
    choose_prefetch(&tables, path);
    if (settings.verbose >= 1)
        report_line(1, "%s software prefetch.",
                    settings.prefetch_choice == prefetch_always ? "Using" : "Not using");
    open_run_primes(pmax, settings.verbose);
    report_start();
    run_phase = phase_sieve;
    if (settings.threads > 1)
        run_threaded_sieve(path, &tables, settings.threads, pmin, pmax);
    else
        run_one_worker(path, &tables, pmin, pmax);
    report_stop("range is complete", pmax);
    close_run_primes();
    release_sieve_tables(&tables);
}

void run_sieve(uint64_t pmin, uint64_t pmax) {
    run_sieve_on_path(chosen_code_path(), pmin, pmax);
}
