// Prime generator: primes per second of sieve_primes over 10^9 .. 2^31 - 1
// (the event flag test before each prime and the timer polls after each
// block run inside it, as in a sieve run), with a callback that only counts
// and sums.  In the x86-64 build the same range also runs through
// primesieve's iterator (Debian's libprimesieve-dev, linked by this
// benchmark alone) as the reference; the two runs alternate, one sample each
// per round, and must deliver the same primes (count and sum).  The 32-bit
// build has no 32-bit primesieve and reports the generator alone.
#include <cstdio>
#include <vector>

#include "bench/bench_common.h"
#include "bench/bench_tuning.h"
#include "primes/primes.h"
#include "progress/progress.h"
#include "support/support.h"

#if KV_BENCH_PRIMESIEVE
#include <primesieve.hpp>
#endif

namespace {

uint64_t prime_count = 0;
uint64_t prime_sum = 0;

void count_prime(void*, uint64_t p) {
    prime_count++;
    prime_sum += p;
}

// Seconds of one generator run over [low, high]; count and sum through the globals.
double time_generator(uint64_t low, uint64_t high) {
    prime_count = prime_sum = 0;
    uint64_t start = now_ns();
    init_prime_sieve(high, 0);
    // The run's consumer: the events' pending test per prime, the timer
    // poll per block.
    const prime_consumer_record consumer = event_prime_consumer(count_prime, nullptr);
    sieve_primes(low, high, &consumer);
    free_prime_sieve();
    return static_cast<double>(now_ns() - start) * 1e-9;
}

#if KV_BENCH_PRIMESIEVE
double time_primesieve(uint64_t low, uint64_t high, uint64_t* count, uint64_t* sum) {
    uint64_t start = now_ns();
    primesieve::iterator it(low, high);
    uint64_t n = 0, s = 0;
    for (uint64_t p = it.next_prime(); p <= high; p = it.next_prime()) {
        n++;
        s += p;
    }
    *count = n;
    *sum = s;
    return static_cast<double>(now_ns() - start) * 1e-9;
}
#endif

void print_row(const char* name, uint64_t primes, const sample_stats& seconds,
               const sample_stats& rate) {
    char spread[48];
    std::snprintf(spread, sizeof spread, "%.1f-%.1f", rate.min / 1e6, rate.max / 1e6);
    std::printf("%-22s %12llu %10.3f %12.1f %16s\n", name, static_cast<unsigned long long>(primes),
                seconds.median, rate.median / 1e6, spread);
}

} // namespace

int main(int argc, char** argv) {
    bench_options options = parse_bench_options(argc, argv);
    find_cache_sizes(0, 0, 0);
    const uint64_t low = primes_low;
    const uint64_t high = options.smoke ? smoke_primes_high : primes_high;
    const uint32_t rounds = options.smoke ? 1 : primes_samples;

    // A first run handles the start event (signal handlers, timers); the
    // timers are then pushed out of reach so no status line can interrupt
    // the timed runs.
    time_generator(low, options.smoke ? low + 1000 : low + 1000000);
    next_report_time = next_save_time = UINT64_MAX;

    std::vector<double> seconds, rates, ref_seconds, ref_rates, ratios;
    uint64_t count = 0, sum = 0;
    for (uint32_t round = 0; round < rounds; round++) {
        double t = time_generator(low, high);
        count = prime_count;
        sum = prime_sum;
        seconds.push_back(t);
        rates.push_back(static_cast<double>(count) / t);
#if KV_BENCH_PRIMESIEVE
        uint64_t ref_count = 0, ref_sum = 0;
        double u = time_primesieve(low, high, &ref_count, &ref_sum);
        if (ref_count != count || ref_sum != sum) {
            std::fprintf(stderr,
                         "prime generator and primesieve disagree: %llu primes (sum %llu) against "
                         "%llu (sum %llu)\n",
                         static_cast<unsigned long long>(count),
                         static_cast<unsigned long long>(sum),
                         static_cast<unsigned long long>(ref_count),
                         static_cast<unsigned long long>(ref_sum));
            return 1;
        }
        ref_seconds.push_back(u);
        ref_rates.push_back(static_cast<double>(ref_count) / u);
        ratios.push_back(u / t);
#endif
    }

    std::printf("Prime generator over %llu .. %llu: primes per second (median, min-max of %u)\n",
                static_cast<unsigned long long>(low), static_cast<unsigned long long>(high),
                rounds);
    std::printf("%-22s %12s %10s %12s %16s\n", "generator", "primes", "seconds", "Mprimes/s",
                "min-max");
    sample_stats s = summarise(seconds), r = summarise(rates);
    print_row("sieve_primes", count, s, r);
    json_line line;
    json_text(&line, "bench", "primes");
    json_text(&line, "name", "sieve_primes");
    json_integer(&line, "low", low);
    json_integer(&line, "high", high);
    json_integer(&line, "primes", count);
    json_integer(&line, "prime_sum", sum);
    json_number(&line, "seconds_median", s.median);
    json_stats(&line, r, "primes/s");
    emit_json(options, line);
#if KV_BENCH_PRIMESIEVE
    sample_stats rs = summarise(ref_seconds), rr = summarise(ref_rates), q = summarise(ratios);
    print_row("primesieve::iterator", count, rs, rr);
    std::printf("ratio sieve_primes / primesieve: %.3f (min-max %.3f-%.3f)\n", q.median, q.min,
                q.max);
    json_line ref;
    json_text(&ref, "bench", "primes");
    json_text(&ref, "name", "primesieve");
    json_integer(&ref, "low", low);
    json_integer(&ref, "high", high);
    json_integer(&ref, "primes", count);
    json_number(&ref, "seconds_median", rs.median);
    json_stats(&ref, rr, "primes/s");
    json_number(&ref, "ratio_median", q.median);
    json_number(&ref, "ratio_min", q.min);
    json_number(&ref, "ratio_max", q.max);
    emit_json(options, ref);
#else
    std::printf("primesieve: no reference in this build (no 32-bit library).\n");
#endif
    return 0;
}
