// End to end: the real program of this build, timed as a whole process on
// fixed, generated workloads, once per code path, in both regimes of the
// per-prime step:
// - lane walk: a base-2 sieve of 20,000 terms of both signs scattered over
//   10^6 .. 2*10^6 (fixed seed), sieved over 2*10^9 .. 2*10^9 + 10^7;
// - direct walk: the same sieve over 10^5 .. 2*10^5;
// - the same for a sieve ten times larger, over one tenth of each span;
// - a small sieve of 3,000 terms in the lane walk over the span of (a),
//   where the per-prime work weighs most.
// Each run gets a private empty directory (factors file, log), reads the
// ABC file by its path and runs with -q -v (the verbose lines give the
// entry count and the prefetch choice).  The wall time comes from the
// monotonic clock around fork and wait4, the peak resident memory from the
// child's rusage.  Term-primes per second = entries (terms plus dummies) x
// primes of the range / wall seconds; the primes are counted by the
// program's own generator.  Runs go round-robin over workloads and paths,
// repeated bench_e2e_repeats times.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/bench_tuning.h"
#include "primes/primes.h"
#include "progress/progress.h"
#include "support/support.h"

namespace {

#if KV_BUILD_64
const char* const path_flags[3] = {"--intel", "--amd", "--avx2"};
const char* const path_names[3] = {"intel", "amd", "avx2"};
#else
const char* const path_flags[2] = {"--no-sse2", "--sse2"};
const char* const path_names[2] = {"x87", "sse2"};
#endif
// Every path of the build; the AVX2 path only where the machine has it.
int path_count() {
    const int listed = static_cast<int>(sizeof path_flags / sizeof path_flags[0]);
    return KV_BUILD_64 && !has_avx2() ? listed - 1 : listed;
}

struct workload {
    const char* regime; // "lane" or "direct"
    uint32_t terms;
    int small_sieve; // the small sieve of the lane walk, beside workload (a)
    uint64_t low, high;
    std::string abc_path;
    uint64_t primes;
};

struct run_result {
    int ok;
    double wall_seconds;
    double cpu_seconds;
    uint64_t max_rss_kb;
    uint64_t entries;
    int prefetch;
};

uint64_t counted_primes = 0;
void count_prime(void*, uint64_t) {
    counted_primes++;
}

uint64_t count_primes(uint64_t low, uint64_t high) {
    counted_primes = 0;
    init_prime_sieve(high, 0);
    const prime_consumer_record consumer = plain_prime_consumer(count_prime, nullptr);
    sieve_primes(low, high, &consumer);
    free_prime_sieve();
    return counted_primes;
}

void write_workload(const std::string& path, uint32_t count) {
    std::vector<bench_term> list = scattered_terms(count, e2e_nmin, e2e_nmax, e2e_seed + count);
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::fprintf(file, "ABC $a*%u^$a$b // Sieved to 1000 with kelvadra\n", e2e_base);
    for (const bench_term& t : list)
        std::fprintf(file, "%u %+d\n", t.n, t.c);
    if (std::fclose(file) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

std::string read_file(const std::string& path) {
    std::string text;
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

// The unsigned number after the first occurrence of key, or 0.
uint64_t number_after(const std::string& text, const char* key) {
    size_t at = text.find(key);
    if (at == std::string::npos) return 0;
    return std::strtoull(text.c_str() + at + std::strlen(key), nullptr, 10);
}

run_result run_program(const char* program, const std::string& dir, const workload& w, int path) {
    run_result result = {0, 0, 0, 0, 0, 0};
    mkdir(dir.c_str(), 0755);
    std::string low = std::to_string(w.low), high = std::to_string(w.high);
    const char* argv[] = {program, "-q",        "-v", "-i",         w.abc_path.c_str(),
                          "-p",    low.c_str(), "-P", high.c_str(), path_flags[path],
                          nullptr};
    std::string out_path = dir + "/stdout";
    uint64_t start = now_ns();
    pid_t child = fork();
    if (child < 0) return result;
    if (child == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0 || chdir(dir.c_str()) != 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execv(program, const_cast<char* const*>(argv));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) return result;
    result.wall_seconds = static_cast<double>(now_ns() - start) * 1e-9;
    result.cpu_seconds =
        static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    result.max_rss_kb = static_cast<uint64_t>(usage.ru_maxrss);
    std::string text = read_file(out_path);
    result.entries = number_after(text, "\nRead ") + number_after(text, "\nAdded ");
    result.prefetch = text.find("\nUsing software prefetch.") != std::string::npos;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                text.find("because range is complete") != std::string::npos;
    if (!result.ok)
        std::fprintf(stderr, "run failed (status %d), output:\n%s\n", status, text.c_str());
    return result;
}

} // namespace

int main(int argc, char** argv) {
    bench_options options = parse_program_bench_options(argc, argv);
    find_cache_sizes(0, 0, 0);
    const uint32_t repeats = options.smoke ? 1 : bench_e2e_repeats;
    const uint32_t small = options.smoke ? smoke_e2e_terms : e2e_terms;
    const uint64_t lane_span = options.smoke ? smoke_e2e_lane_span : e2e_lane_span;
    const uint64_t direct_span = options.smoke ? smoke_e2e_direct_span : e2e_direct_span;
    const std::string work = options.work_dir;
    mkdir(work.c_str(), 0755);

    std::vector<workload> loads = {
        {"lane", small, 0, e2e_lane_low, e2e_lane_low + lane_span, "", 0},
        {"direct", small, 0, e2e_direct_low, e2e_direct_low + direct_span, "", 0},
        {"lane", small * e2e_large_factor, 0, e2e_lane_low,
         e2e_lane_low + lane_span / e2e_large_factor, "", 0},
        {"direct", small * e2e_large_factor, 0, e2e_direct_low,
         e2e_direct_low + direct_span / e2e_large_factor, "", 0},
        {"lane", e2e_small_sieve_terms, 1, e2e_lane_low, e2e_lane_low + lane_span, "", 0},
    };
    const int paths = path_count();
    for (workload& w : loads) {
        w.abc_path = work + "/terms-" + std::to_string(w.terms) + ".abc";
        write_workload(w.abc_path, w.terms);
        w.primes = count_primes(w.low, w.high);
    }

    const size_t cells = loads.size() * static_cast<size_t>(paths);
    std::vector<std::vector<run_result>> results(cells);
    for (uint32_t rep = 0; rep < repeats; rep++)
        for (size_t i = 0; i < loads.size(); i++)
            for (int path = 0; path < paths; path++) {
                std::string dir = work + "/run-" + loads[i].regime + "-" +
                                  std::to_string(loads[i].terms) + "-" + path_names[path] + "-" +
                                  std::to_string(rep);
                run_result r = run_program(options.program, dir, loads[i], path);
                if (!r.ok) return 1;
                results[i * static_cast<size_t>(paths) + static_cast<size_t>(path)].push_back(r);
            }

    std::printf("End to end, %s: whole runs of %s -q (median, min-max of %u)\n",
                KV_BUILD_64 ? "x86-64" : "x86", options.program, repeats);
    std::printf("%-6s %-6s %7s %8s %9s %9s %15s %10s %11s %8s %5s\n", "walk", "path", "terms",
                "entries", "primes", "seconds", "min-max", "Mtp/s", "ns/tp", "RSS MiB", "pref");
    for (size_t i = 0; i < loads.size(); i++)
        for (int path = 0; path < paths; path++) {
            const workload& w = loads[i];
            const std::vector<run_result>& runs =
                results[i * static_cast<size_t>(paths) + static_cast<size_t>(path)];
            const uint64_t entries = runs[0].entries;
            const double term_primes = static_cast<double>(entries) * static_cast<double>(w.primes);
            std::vector<double> wall, rate, rss, cpu;
            for (const run_result& r : runs) {
                wall.push_back(r.wall_seconds);
                cpu.push_back(r.cpu_seconds);
                rate.push_back(term_primes / r.wall_seconds);
                rss.push_back(static_cast<double>(r.max_rss_kb) / 1024);
            }
            sample_stats t = summarise(wall), q = summarise(rate), m = summarise(rss),
                         c = summarise(cpu);
            char spread[40];
            std::snprintf(spread, sizeof spread, "%.2f-%.2f", t.min, t.max);
            std::printf("%-6s %-6s %7u %8llu %9llu %9.2f %15s %10.1f %11.3f %8.1f %5s\n", w.regime,
                        path_names[path], w.terms, static_cast<unsigned long long>(entries),
                        static_cast<unsigned long long>(w.primes), t.median, spread, q.median / 1e6,
                        1e9 / q.median, m.median, runs[0].prefetch ? "yes" : "no");

            json_line line;
            json_text(&line, "bench", "e2e");
            json_text(&line, "walk", w.regime);
            json_text(&line, "path", path_names[path]);
            json_integer(&line, "terms", w.terms);
            json_integer(&line, "small_sieve", static_cast<uint64_t>(w.small_sieve));
            json_integer(&line, "entries", entries);
            json_integer(&line, "low", w.low);
            json_integer(&line, "high", w.high);
            json_integer(&line, "primes", w.primes);
            json_number(&line, "seconds_median", t.median);
            json_number(&line, "seconds_min", t.min);
            json_number(&line, "seconds_max", t.max);
            json_number(&line, "cpu_seconds_median", c.median);
            json_number(&line, "rss_mib_median", m.median);
            json_number(&line, "rss_mib_max", m.max);
            json_integer(&line, "prefetch", static_cast<uint64_t>(runs[0].prefetch));
            json_stats(&line, q, "term-primes/s");
            emit_json(options, line);
        }
    std::printf(
        "Mtp/s: million term-primes (entries x primes) per second; ns/tp: nanoseconds per\n"
        "term-prime; RSS: peak resident memory; pref: software prefetch chosen by the program.\n");
    return 0;
}
