// Sieve setup: the tables a sieve run walks for every prime, and the run
// itself over one prime range on one code path.
//
// From the finished term table it builds
// - the powers table (gmax + 4 entries, refilled by the step for each prime);
// - lmin and the ladder list: the step fills the powers table densely up to
//   lmin and forms only the larger gap indices that actually occur, one
//   product each, from entry lmin and a lower entry.  lmin starts at
//   gmax/2 (so every ladder value stays at or below lmin), runs up through
//   the gap indices that occur without a hole, is raised to 3 mod 4 (the
//   dense fill works in passes of four) and then by whole passes of four as
//   long as all four indices occur.  With fewer than eight indices left
//   above it the ladder list would not pay, and the table is filled densely
//   up to gmax;
// - one lane record per sign in use: K accumulators, then u = entries/K rows
//   of K exponents and K gap indices, lane j holding entries j*u .. j*u+u-1,
//   so the K lanes of one row are next to each other in memory.
// All tables are aligned to 64 bytes, a cache line.
#include <cstdlib>
#include <cstring>

#include "engine/engine.h"
#include "primes/primes.h"
#include "progress/progress.h"
#include "run/settings.h"
#include "support/support.h"
#include "terms/term_table.h"

sieve_tables_record sieve_tables;

const char* const lane_record_label[2] = {"lane record of the -1 terms",
                                          "lane record of the +1 terms"};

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
static void choose_lmin(const unsigned char* marks) {
    const uint64_t gmax = terms.gmax;
    uint64_t e = gmax / 2;
    while (e < gmax && marks[e + 1])
        e++;
    e |= 3;
    while (e + 4 <= gmax && marks[e + 1] && marks[e + 2] && marks[e + 3] && marks[e + 4])
        e += 4;
    sieve_tables.ladder = nullptr;
    if (e + 8 > gmax) {
        sieve_tables.lmin = terms.gmax;
        sieve_tables.llen = 0;
        return;
    }
    sieve_tables.lmin = static_cast<uint32_t>(e);
    uint32_t count = 0;
    for (uint64_t d = e + 1; d <= gmax; d++)
        count += marks[d];
    sieve_tables.llen = count;
    sieve_tables.ladder =
        static_cast<uint32_t*>(aligned_alloc_or_exit(64, uint64_t{count} * 4, "ladder list"));
    uint32_t k = 0;
    for (uint64_t d = e + 1; d <= gmax; d++)
        if (marks[d]) sieve_tables.ladder[k++] = static_cast<uint32_t>(d - e - 1);
}

// Lane record of sign s for K lanes; the accumulators are left to the step.
static int64_t* build_lane_record(int s, uint32_t lanes, uint32_t* rows_out) {
    const uint32_t m = terms.entry_count[s];
    const uint32_t u = m / lanes;
    const uint32_t* exponents = terms.exponents[s];
    const uint32_t* gaps = terms.gaps[s];
    const uint64_t bytes = lane_record_bytes(m, lanes);
    int64_t* record = static_cast<int64_t*>(aligned_alloc_or_exit(64, bytes, lane_record_label[s]));
    std::memset(record, 0, sizeof(int64_t) * lanes);
    for (uint32_t r = 0; r < u; r++) {
        uint32_t* row = lane_row(record, lanes, r);
        for (uint32_t j = 0; j < lanes; j++) {
            uint32_t i = r + j * u;
            row[j] = exponents[i];
            // The last entry has no gap; its slot (top row of the last lane,
            // never read by the walk) holds 0.
            row[lanes + j] = i == m - 1 ? 0 : gaps[i];
        }
    }
    *rows_out = u;
    sieve_tables.working_set_bytes += bytes;
    return record;
}

// Powers table, lmin and ladder list, lane records of the signs in use.
// The term table is finished; each sign in use has at least K entries.
void build_sieve_tables(const code_path_record* path) {
    std::memset(&sieve_tables, 0, sizeof sieve_tables);
    const uint64_t powers_bytes = (uint64_t{terms.gmax} + 4) * 8;
    sieve_tables.powers =
        static_cast<int64_t*>(aligned_alloc_or_exit(64, powers_bytes, "powers table"));
    unsigned char* marks =
        static_cast<unsigned char*>(alloc_or_exit(uint64_t{terms.gmax} + 1, "gap marks"));
    mark_gaps(marks);
    choose_lmin(marks);
    std::free(marks);
    if (settings.verbose >= 2)
        report_line(1, "gmax=%u,gmul=%u,lmin=%u,llen=%u", terms.gmax, terms.gmul, sieve_tables.lmin,
                    sieve_tables.llen);
    sieve_tables.working_set_bytes = powers_bytes;
    for (int s = 0; s < 2; s++)
        if (terms.term_count[s] != 0)
            sieve_tables.lane_record[s] = build_lane_record(s, path->lanes, &sieve_tables.rows[s]);
}

// Releases what build_sieve_tables allocated.
void release_sieve_tables() {
    aligned_release(sieve_tables.powers);
    if (sieve_tables.llen != 0) aligned_release(sieve_tables.ladder);
    for (int s = 0; s < 2; s++)
        aligned_release(sieve_tables.lane_record[s]);
    std::memset(&sieve_tables, 0, sizeof sieve_tables);
}

// One complete run over [pmin, pmax] on a path: tables, prefetch choice,
// the prime generator with the path's step between the start and stop
// reports, then the tables released.  Returns when the range is complete.
void run_sieve_on_path(const code_path_record* path, uint64_t pmin, uint64_t pmax) {
    build_sieve_tables(path);
    choose_prefetch(path);
    if (settings.verbose >= 1)
        report_line(1, "%s software prefetch.",
                    settings.prefetch_choice > 0 ? "Using" : "Not using");
    init_prime_sieve(pmax);
    report_start();
    run_phase = 3;
    sieve_primes(pmin, pmax, path->sieve_step);
    report_stop("range is complete", pmax);
    free_prime_sieve();
    release_sieve_tables();
}

// The path of settings.code_path; a stray value counts as path 1.
const code_path_record* chosen_code_path() {
    const int path = settings.code_path;
    return &code_paths[path >= 2 && path <= build_last_code_path ? path : 1];
}

void run_sieve(uint64_t pmin, uint64_t pmax) {
    chosen_code_path()->run_sieve(pmin, pmax);
}
