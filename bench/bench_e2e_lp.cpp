// End to end, the large-prime program: whole runs of kelvadra-lp on the
// dense sieve of the end-to-end benchmark (20,000 base-2 terms of both
// signs over 10^6 .. 2*10^6), over windows of about lp_e2e_primes primes
// starting at 2^31, 2^33, 10^12, 2^50 and 2^61, once per code path it
// offers; beside them kelvadra --amd (the small-prime program of the same
// build) over the window at 2*10^9, the reference of the ratios.  Each
// size's fastest path is marked.  Nanoseconds per term-prime in the steady
// state of a long run: each cell is run twice per round, over the window
// and over its first lp_e2e_startup_primes primes, and the difference of
// the two wall times, divided by entries x the primes between the two
// ends, is the cost of the primes past the start-up (reading the sieve,
// building the tables, primesieve's sieving primes up to the square root
// of the window's end, which a multi-day run pays once).  Both are whole
// runs of the process; the primes are counted by primesieve, the
// large-prime program's own source.  Runs go round-robin over sizes and
// paths, bench_e2e_repeats times; the median difference is shown, beside
// the median wall time of the short run.
#include <primesieve.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/bench_tuning.h"
#include "support/support.h"

namespace {

struct window {
    const char* name;
    uint64_t low, high, primes;
    uint64_t startup_high, startup_primes; // the short run's end and primes
};

struct program_path {
    const char* program; // kelvadra-lp or, for the reference, kelvadra
    const char* flag;
};

// Seconds of one whole run, and the entries it read; 0 seconds on failure.
double run_once(const program_path& run, const std::string& dir, const std::string& abc,
                const window& w, uint64_t* entries) {
    mkdir(dir.c_str(), 0755);
    const std::string low = std::to_string(w.low), high = std::to_string(w.high);
    const char* argv[] = {run.program, "-q", "-v",         "-i",     abc.c_str(), "-p",
                          low.c_str(), "-P", high.c_str(), run.flag, nullptr};
    const std::string out_path = dir + "/stdout";
    const uint64_t start = now_ns();
    pid_t child = fork();
    if (child < 0) return 0;
    if (child == 0) {
        if (chdir(dir.c_str()) != 0 || freopen(out_path.c_str(), "w", stdout) == nullptr ||
            freopen("/dev/null", "r", stdin) == nullptr)
            _exit(127);
        execv(run.program, const_cast<char* const*>(argv));
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return 0;
    const double seconds = static_cast<double>(now_ns() - start) * 1e-9;
    const std::string text = read_text_file(out_path);
    *entries = number_after(text, "\nRead ") + number_after(text, "\nAdded ");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        text.find("because range is complete") == std::string::npos) {
        std::fprintf(stderr, "run failed (status %d), output:\n%s\n", status, text.c_str());
        return 0;
    }
    return seconds;
}

// A window of about count primes from low on, and its first startup primes.
window window_at(const char* name, uint64_t low, uint32_t count, uint32_t startup) {
    const double log_low = std::log(static_cast<double>(low));
    const uint64_t span = static_cast<uint64_t>(count * log_low);
    const uint64_t startup_span = static_cast<uint64_t>(startup * log_low);
    return {name,
            low,
            low + span,
            primesieve_count_primes(low, low + span),
            low + startup_span,
            primesieve_count_primes(low, low + startup_span)};
}

// The window's first primes alone.
window startup_window(const window& w) {
    return {w.name, w.low, w.startup_high, w.startup_primes, w.startup_high, w.startup_primes};
}

} // namespace

int main(int argc, char** argv) {
    bench_options options = parse_program_bench_options(argc, argv);
    const uint32_t repeats = options.smoke ? 1 : bench_e2e_repeats;
    const uint32_t terms = options.smoke ? smoke_e2e_terms : e2e_terms;
    const uint32_t count = options.smoke ? smoke_lp_e2e_primes : lp_e2e_primes;
    const uint32_t startup = options.smoke ? smoke_lp_e2e_startup_primes : lp_e2e_startup_primes;
    const std::string work = options.work_dir;
    mkdir(work.c_str(), 0755);
    const std::string abc = work + "/terms.abc";
    write_scattered_sieve(abc, terms);
    // The small-prime program sits beside the large-prime one.
    const std::string lp = options.program;
    const std::string small = lp.substr(0, lp.rfind('/') + 1) + "kelvadra";

    std::vector<window> windows = {
        window_at("2^31", uint64_t{1} << 31, count, startup),
        window_at("2^33", uint64_t{1} << 33, count, startup),
        window_at("10^12", 1000000000000ull, count, startup),
        window_at("2^50", uint64_t{1} << 50, count, startup),
        window_at("2^61", uint64_t{1} << 61, count, startup),
    };
    std::vector<program_path> paths = {{options.program, "--intel"}, {options.program, "--amd"}};
    if (has_avx2()) paths.push_back({options.program, "--avx2"});
    const window reference_window = window_at("2e9", e2e_lane_low, count, startup);
    const program_path reference = {small.c_str(), "--amd"};

    // cell (w, k) of window w and path k; the reference last.
    const size_t cells = windows.size() * paths.size() + 1;
    std::vector<std::vector<double>> seconds(cells), startup_seconds(cells);
    std::vector<uint64_t> entries(cells, 0);
    for (uint32_t rep = 0; rep < repeats; rep++) {
        for (size_t i = 0; i < cells; i++) {
            const bool last = i + 1 == cells;
            const window& w = last ? reference_window : windows[i / paths.size()];
            const program_path& run = last ? reference : paths[i % paths.size()];
            const std::string dir = work + "/run-" + std::to_string(i) + "-" + std::to_string(rep);
            const double s = run_once(run, dir, abc, w, &entries[i]);
            const double s0 = run_once(run, dir + "-startup", abc, startup_window(w), &entries[i]);
            if (s <= 0 || s0 <= 0) return 1;
            seconds[i].push_back(s - s0);
            startup_seconds[i].push_back(s0);
        }
    }

    auto ns_per_term_prime = [&](size_t i, const window& w) {
        return summarise(seconds[i]).median * 1e9 /
               (static_cast<double>(entries[i]) * static_cast<double>(w.primes - w.startup_primes));
    };
    const double reference_ns = ns_per_term_prime(cells - 1, reference_window);
    std::printf("End to end, large-prime program: ns per term-prime on %u terms (median of %u),\n"
                "steady state: whole runs over the window less whole runs over its first %u "
                "primes\n",
                terms, repeats, startup);
    std::printf("%-6s %-8s %9s %9s %9s %10s %8s %s\n", "p near", "path", "primes", "steady s",
                "start-up", "ns/tp", "x ref", "");
    for (size_t wi = 0; wi < windows.size(); wi++) {
        size_t best = wi * paths.size();
        for (size_t k = 0; k < paths.size(); k++)
            if (ns_per_term_prime(wi * paths.size() + k, windows[wi]) <
                ns_per_term_prime(best, windows[wi]))
                best = wi * paths.size() + k;
        for (size_t k = 0; k < paths.size(); k++) {
            const size_t i = wi * paths.size() + k;
            const double ns = ns_per_term_prime(i, windows[wi]);
            std::printf("%-6s %-8s %9llu %9.2f %9.2f %10.3f %8.2f %s\n", windows[wi].name,
                        paths[k].flag + 2, static_cast<unsigned long long>(windows[wi].primes),
                        summarise(seconds[i]).median, summarise(startup_seconds[i]).median, ns,
                        ns / reference_ns, i == best ? "fastest" : "");
            json_line line;
            json_text(&line, "bench", "e2e_lp");
            json_text(&line, "near", windows[wi].name);
            json_text(&line, "path", paths[k].flag + 2);
            json_integer(&line, "low", windows[wi].low);
            json_integer(&line, "high", windows[wi].high);
            json_integer(&line, "primes", windows[wi].primes);
            json_integer(&line, "entries", entries[i]);
            json_number(&line, "ns_per_term_prime", ns);
            json_number(&line, "startup_seconds", summarise(startup_seconds[i]).median);
            json_number(&line, "ratio_to_reference", ns / reference_ns);
            json_integer(&line, "fastest", i == best ? 1 : 0);
            emit_json(options, line);
        }
    }
    std::printf("%-6s %-8s %9llu %9.2f %9.2f %10.3f %8.2f %s\n", "2e9", "kelvadra --amd",
                static_cast<unsigned long long>(reference_window.primes),
                summarise(seconds[cells - 1]).median, summarise(startup_seconds[cells - 1]).median,
                reference_ns, 1.0, "(reference)");
    json_line line;
    json_text(&line, "bench", "e2e_lp_reference");
    json_integer(&line, "primes", reference_window.primes);
    json_number(&line, "ns_per_term_prime", reference_ns);
    emit_json(options, line);
    return 0;
}
