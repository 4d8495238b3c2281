// Progress reports: the start report of a sieve run, the transient status
// line of every report event, and the stop report that ends a run (output
// sieve, found-factors line, checkpoint written or removed, clocks zeroed).
// Rates are measured against a baseline (prime, primes delivered,
// millisecond reading) renewed at each status line and timer restart; the
// status line's last field alternates between seconds per factor and the
// estimated completion time, beginning with seconds per factor.
#include <cmath>
#include <ctime>

#include "primes/primes.h"
#include "progress/progress.h"
#include "run/settings.h"
#include "support/support.h"
#include "terms/term_table.h"

rate_baseline_record rate_baseline = {0, 0, 0};
std::time_t start_time = 0;
int status_toggle = 0;

namespace {

uint32_t live_term_total() {
    return terms.term_count[0] + terms.term_count[1];
}

// "ETA %d %b %H:%M" for the moment the range should be done, judged from the
// progress of this run (since pmin) and the time since report_start; empty
// when nothing has been done yet or the moment cannot be shown.
void format_completion(uint64_t p, char* field, size_t size) {
    field[0] = '\0';
    if (p <= settings.pmin || settings.pmax <= settings.pmin) return;
    double f =
        static_cast<double>(p - settings.pmin) / static_cast<double>(settings.pmax - settings.pmin);
    if (!(f > 0.0)) return;
    std::time_t now = std::time(nullptr);
    double when = static_cast<double>(start_time) + static_cast<double>(now - start_time) / f;
    // A very small f puts the moment beyond what time_t (32 bits in the x86
    // build) can hold; such an estimate is shown as empty.
    double limit = sizeof(std::time_t) >= 8 ? 9.0e15 : 2147483647.0;
    if (!(when < limit) || when < 0.0) return;
    std::time_t moment = static_cast<std::time_t>(when);
    std::tm local{};
    if (localtime_r(&moment, &local) == nullptr) return;
    if (std::strftime(field, size, "ETA %d %b %H:%M", &local) == 0) field[0] = '\0';
}

} // namespace

// Share of the whole range [range_start, pmax] done below p.  Requires
// range_start <= p and range_start < pmax.
double fraction_done(uint64_t p) {
    return static_cast<double>(p - range_start) / static_cast<double>(settings.pmax - range_start);
}

// Expected number of the count terms that receive a factor from the primes
// p0 < p <= p1: count * (1 - ln p0 / ln p1).  A p0 of 0 or 1 (a new sieve
// starts its range at 2) counts as ln p0 = 0, so no infinity reaches the
// screen; a p1 of 1 or less expects nothing.
double expected_factors(uint32_t count, uint64_t p0, uint64_t p1) {
    if (p1 <= 1) return 0.0;
    double log0 = p0 <= 1 ? 0.0 : std::log(static_cast<double>(p0));
    double log1 = std::log(static_cast<double>(p1));
    return static_cast<double>(count) * (1.0 - log0 / log1);
}

// Start of a sieve run over [pmin, pmax]; called after the prime generator
// has been set up.
void report_start() {
    if (settings.verbose >= 1)
        report_line(1, "Expecting to find factors for about %.2f terms.",
                    expected_factors(live_term_total(), range_start, settings.pmax));
    log_line(1, "%s started: %u <= n <= %u, " U64 " <= p <= " U64, program_version_text,
             settings.nmin, settings.nmax, settings.pmin, settings.pmax);
    start_time = std::time(nullptr);
}

// Status line for the prime p about to be sieved, rates measured since the
// baseline.  Prints nothing when the millisecond clock has not moved.
void report_progress(uint64_t p) {
    uint32_t m = read_msecs();
    if (m == rate_baseline.msecs) return;
    uint64_t d = static_cast<uint32_t>(m - rate_baseline.msecs);
    uint64_t primes = static_cast<uint32_t>(primes_done - rate_baseline.primes_done);
    uint32_t primes_rate = static_cast<uint32_t>(primes * 1000u / d);
    uint32_t p_rate = static_cast<uint32_t>((p - rate_baseline.p) * 1000u / d);
    print_status(p, p_rate, primes_rate);
    rate_baseline.p = p;
    rate_baseline.primes_done = primes_done;
    rate_baseline.msecs = m;
}

// Prints the transient status line; flips the status toggle.
void print_status(uint64_t p, uint32_t p_rate, uint32_t primes_rate) {
    char last[32];
    int was = status_toggle;
    status_toggle = !status_toggle;
    if (was == 0 && factor_count != 0 && p_rate != 0) {
        uint64_t secs = (p - range_start) / factor_count / p_rate;
        std::snprintf(last, sizeof last, U64 " sec/factor", secs);
    } else {
        format_completion(p, last, sizeof last);
    }
    char rate[32];
    if (settings.report_primes)
        std::snprintf(rate, sizeof rate, "%u primes/sec", primes_rate);
    else
        std::snprintf(rate, sizeof rate, "%u p/sec", p_rate);
    report_line(0, "p=" U64 ", %s, %u factor%s, %.1f%% done, %s", p, rate, factor_count,
                plural(factor_count), fraction_done(p) * 100.0, last);
}

// End of a run at p (the prime about to be sieved, or pmax when the range is
// complete): logs the stop, writes the output sieve, logs the found
// factors, writes the checkpoint (p < pmax) or removes it, zeroes the clocks.
void report_stop(const char* reason, uint64_t p) {
    log_line(1, "%s stopped: at p=" U64 " because %s.", program_version_text, p, reason);
    bool sieve_saved = save_sieve(1, p);
    log_line(settings.verbose, "Found factors for %u term%s in %.3f sec. (expected about %.2f)",
             factor_count, plural(factor_count), read_elapsed_secs(),
             expected_factors(live_term_total(), range_start, p));
    // An unsaved sieve keeps the previous checkpoint, which matches the last
    // sieve that was saved.
    if (p < settings.pmax) {
        advance_checkpoint(sieve_saved, p);
    } else {
        remove_checkpoint();
    }
    set_elapsed_secs(0);
    set_cpu_secs(0);
}

// End of a run at p that saves nothing (a new sieve stopped while it is
// built): the stop and the found factors are logged, the output sieve and
// the checkpoint are left as they are, the clocks zeroed.
void report_unsaved_stop(const char* reason, uint64_t p) {
    log_line(1, "%s stopped: at p=" U64 " because %s.", program_version_text, p, reason);
    log_line(settings.verbose, "Found factors for %u term%s in %.3f sec. (expected about %.2f)",
             factor_count, plural(factor_count), read_elapsed_secs(),
             expected_factors(live_term_total(), range_start, p));
    set_elapsed_secs(0);
    set_cpu_secs(0);
}
