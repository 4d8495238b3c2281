// Prefetch tuning: whether the lane kernel issues a software prefetch.
//
// Prefetching pays only when the tables the step walks do not fit in the
// L2 cache.  When the powers table, the accumulators and the lane rows,
// with some slack, fit, the choice is "never" without measuring.
// Otherwise the step of the code path is timed on ten fixed numbers just
// below 2^51 with the real tables, once without and once with prefetch: a
// warm-up pass over the ten, then each one timed alone by the time-stamp
// counter, keeping the best of ten so that cold caches and interruptions
// do not decide.  The faster variant wins; equal times keep the plain
// kernel.  The trials run on a worker of their own whose hit handler
// discards every hit, so nothing computed from these numbers is ever
// recorded.  The choice, once made, holds for the rest of the process.
#include "engine/engine_internal.h"
#include "run/settings.h"
#include "support/support.h"
#include "support/tuning.h"

// Inputs whose running time is measured: the first seven are prime, the
// last three are not; every result computed from them is discarded.
const uint64_t timing_values[timing_trial_count] = {
    2250000000000023ull, 2250000000000043ull, 2250000000000059ull, 2250000000000061ull,
    2250000000000079ull, 2250000000000089ull, 2250000000000113ull, 2250000000000163ull,
    2250000000000191ull, 2250000000000209ull,
};

// The trial worker's hit handler: timing results are never recorded.
static void discard_hit(void*, uint32_t, int, uint64_t) {}

// Best of the timings of the worker's step, after one untimed pass over
// the same values.  The worker's rounding scope is open.
static uint64_t best_step_time(sieve_worker_record* worker) {
    for (uint64_t value : timing_values)
        sieve_step(worker, value);
    uint64_t best = ~uint64_t{0};
    for (uint64_t value : timing_values) {
        uint64_t a = read_time_stamp();
        sieve_step(worker, value);
        uint64_t b = read_time_stamp();
        if (b - a < best) best = b - a;
    }
    return best;
}

// Settles a prefetch choice of 0 to -1 or +1; leaves -1 and +1 alone.
// The tables of the path are built.
void choose_prefetch(const sieve_tables_record* tables, const code_path_record* path) {
    if (settings.prefetch_choice != prefetch_by_timing) return;
    if (tables->working_set_bytes + working_set_slack_bytes <= uint64_t{l2_cache_kb} * 1024) {
        settings.prefetch_choice = prefetch_never;
        return;
    }
    sieve_worker_record worker;
    open_sieve_worker(&worker, path, tables, discard_hit, nullptr);
    uint64_t best[2];
    for (int t = 0; t < 2; t++) {
        worker.prefetch = t;
        open_rounding_scope(&worker.rounding);
        best[t] = best_step_time(&worker);
        close_rounding_scope(&worker.rounding);
        if (settings.verbose >= 2)
            report_line(1, "Best time with%s software prefetch: " U64 ".", t == 0 ? "out" : "",
                        best[t]);
    }
    close_sieve_worker(&worker);
    settings.prefetch_choice = best[1] < best[0] ? prefetch_always : prefetch_never;
}
