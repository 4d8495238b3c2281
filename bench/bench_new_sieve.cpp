// New sieve and known factors, each beside the figure of the method it
// replaced:
// - the tiny-prime pass (init_phase1_sieve in this process) of
//   -B -b 2 -n 1e9 -N 1.001e9 and of -B -b 2 -n 1e6 -N 2e6, by residue
//   classes with the factors file held open, against the period walk with
//   the factors file opened per line.  The second is timed whole; the
//   first would take hours, so its old figure is a model of measured
//   parts: the new pass, plus the period walk's extra cost per product
//   (timed on a prefix of the primes, less the new pass on that prefix)
//   times the products of the whole pass, plus the extra cost of an
//   unbuffered line (timed) times the lines;
// - the whole -B runs of the same two sieves, through the real program
//   (the first over primes to narrow_run_pmax only); the old figure adds
//   the difference of the two passes;
// - a -k fold of a million factor lines (the first build's own factors
//   file) into that build's table of about 216,000 terms, against the old
//   linear scan of the table per line (timed on a sample of lines).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "factors/factors.h"
#include "progress/progress.h"
#include "run/settings.h"
#include "support/support.h"
#include "terms/term_table.h"

namespace {

struct sieve_case {
    const char* name;
    uint32_t nmin, nmax;
    uint64_t run_pmax; // -P of the whole run; 0 = none (nmax)
};

// Primes of the main phase of the narrow run: enough to show the run, few
// enough that it takes seconds (all primes to 1.001e9 would take hours).
constexpr uint64_t narrow_run_pmax = 100000;
// Bound of the prefix on which the period walk is timed.
constexpr uint32_t walk_prefix_bound = 3000;
constexpr uint32_t fold_lines = 1000000;
constexpr uint32_t scan_sample_lines = 2000;
constexpr uint32_t pass_repeats = 3;

const sieve_case full_cases[] = {{"narrow 1e9", 1000000000u, 1001000000u, narrow_run_pmax},
                                 {"wide 1e6", 1000000u, 2000000u, 0}};
const sieve_case smoke_cases[] = {{"narrow 1e9", 1000000000u, 1000010000u, 40000},
                                  {"wide 1e6", 1000000u, 1010000u, 0}};

std::string work;
int saved_stdout = -1;

// The library's own lines (status, counts) go to /dev/null while it runs
// here, so the table on standard output stays clean.
void mute_stdout() {
    std::fflush(stdout);
    saved_stdout = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
}

void unmute_stdout() {
    std::fflush(stdout);
    dup2(saved_stdout, 1);
    close(saved_stdout);
}

uint32_t small_powmod(uint32_t a, uint32_t e, uint32_t p) {
    uint64_t r = 1, x = a % p;
    for (; e != 0; e >>= 1, x = x * x % p)
        if (e & 1) r = r * x % p;
    return static_cast<uint32_t>(r);
}

// Products of the period walk over the odd primes 3..bound for base 2:
// p*(p - 1), halved where 2 is a quadratic residue.
double walk_products(uint32_t bound) {
    double total = 0;
    for (uint32_t p = 3; p <= bound; p += 2) {
        if (!is_prime(p)) continue;
        const uint32_t d = small_powmod(2, (p - 1) / 2, p) == 1 ? (p - 1) / 2 : p - 1;
        total += static_cast<double>(p) * d;
    }
    return total;
}

struct pass_figure {
    double seconds;
    uint32_t lines;
};

// One tiny-prime pass of base 2 over nmin..nmax with primes to
// min(sqrt(nmax), pmax), by method; the factors file starts empty.
pass_figure time_pass(void (*method)(uint64_t), bool buffering, uint32_t nmin, uint32_t nmax,
                      uint64_t pmax) {
    const std::string factors = work + "/factors.txt";
    std::remove(factors.c_str());
    reset_settings();
    reset_term_table();
    reset_events();
    settings.factors_file = factors.c_str();
    settings.base = 2;
    settings.nmin = nmin;
    settings.nmax = nmax;
    settings.pmin = 3;
    settings.pmax = pmax;
    terms.sign_enabled[0] = terms.sign_enabled[1] = 1;
    tiny_prime_method = method;
    tiny_prime_buffering = buffering;
    mute_stdout();
    const uint64_t start = now_ns();
    init_phase1_sieve();
    const double seconds = static_cast<double>(now_ns() - start) * 1e-9;
    unmute_stdout();
    tiny_prime_method = phase1_prime;
    tiny_prime_buffering = true;
    reset_events();
    return {seconds, factor_count};
}

// Seconds per factor line appended to a fresh file, held or per line.
double line_seconds(bool held, uint32_t count) {
    const std::string path = work + "/lines.txt";
    std::remove(path.c_str());
    const uint64_t start = now_ns();
    if (held) hold_factors_file();
    for (uint32_t i = 0; i < count; i++)
        append_factor_line(path.c_str(), 1000003, "1000000007*2^1000000007+1");
    release_factors_file();
    return static_cast<double>(now_ns() - start) * 1e-9 / count;
}

void release_table() {
    for (int s = 0; s < 2; s++)
        std::free(terms.exponents[s]);
    reset_term_table();
}

// Wall seconds of the real program with args in a fresh directory; < 0
// when it failed.
double time_program(const char* program, const std::vector<std::string>& args,
                    const std::string& dir) {
    mkdir(dir.c_str(), 0755);
    std::vector<const char*> argv = {program};
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const uint64_t start = now_ns();
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        int out = open((dir + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0 || chdir(dir.c_str()) != 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execv(program, const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    const double seconds = static_cast<double>(now_ns() - start) * 1e-9;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// One row and one JSON line; kind says how the old figure was obtained.
void emit_figure(const bench_options& options, const char* what, const sieve_case& c,
                 const sample_stats& now, double before, const char* kind) {
    std::printf("%-10s %-12s %10.2f %12.2f %-14s %9.1f\n", what, c.name, now.median, before, kind,
                before / now.median);
    json_line line;
    json_text(&line, "bench", "new_sieve");
    json_text(&line, "what", what);
    json_text(&line, "case", c.name);
    json_integer(&line, "nmin", c.nmin);
    json_integer(&line, "nmax", c.nmax);
    json_integer(&line, "pmax", c.run_pmax);
    json_number(&line, "before_seconds", before);
    json_text(&line, "before_kind", kind);
    json_stats(&line, now, "seconds");
    emit_json(options, line);
}

} // namespace

int main(int argc, char** argv) {
    bench_options options = parse_program_bench_options(argc, argv);
    work = options.work_dir;
    mkdir(work.c_str(), 0755);
    const std::string log = work + "/kelvadra.log";
    log_file_name = log.c_str();
    const sieve_case* cases = options.smoke ? smoke_cases : full_cases;
    const uint32_t repeats = options.smoke ? 1 : pass_repeats;

    std::printf("New sieve and known factors, %s: seconds now (median of %u) and before\n",
                KV_BUILD_64 ? "x86-64" : "x86", repeats);
    std::printf("%-10s %-12s %10s %12s %-14s %9s\n", "what", "case", "now s", "before s", "before",
                "speed-up");

    const double held_line = line_seconds(true, 200000);
    const double open_line = line_seconds(false, options.smoke ? 2000 : 20000);
    std::vector<uint32_t> fold_table[2];
    double pass_now[2] = {0, 0}, pass_before[2] = {0, 0};
    for (int i = 0; i < 2; i++) {
        const sieve_case& c = cases[i];
        std::vector<double> samples;
        pass_figure now{};
        for (uint32_t r = 0; r < repeats; r++) {
            now = time_pass(phase1_prime, true, c.nmin, c.nmax, c.nmax);
            samples.push_back(now.seconds);
            if (r + 1 < repeats) release_table();
        }
        if (i == 0) {
            for (int s = 0; s < 2; s++)
                fold_table[s].assign(terms.exponents[s], terms.exponents[s] + terms.term_count[s]);
            std::rename((work + "/factors.txt").c_str(), (work + "/build-factors.txt").c_str());
        }
        release_table();
        const sample_stats t = summarise(samples);
        pass_now[i] = t.median;
        if (i == 0) {
            // Old pass, modelled: the walk's extra cost per product on a prefix.
            const uint32_t prefix = options.smoke ? 300 : walk_prefix_bound;
            const double walk =
                time_pass(phase1_prime_by_period, true, c.nmin, c.nmax, prefix).seconds;
            release_table();
            const double classes = time_pass(phase1_prime, true, c.nmin, c.nmax, prefix).seconds;
            release_table();
            const double per_product = (walk - classes) / walk_products(prefix);
            const double bound = std::sqrt(static_cast<double>(c.nmax));
            pass_before[i] = t.median + per_product * walk_products(static_cast<uint32_t>(bound)) +
                             (open_line - held_line) * now.lines;
        } else {
            pass_before[i] =
                time_pass(phase1_prime_by_period, false, c.nmin, c.nmax, c.nmax).seconds;
            release_table();
        }
        emit_figure(options, "pass", c, t, pass_before[i], i == 0 ? "model" : "measured");
    }

    for (int i = 0; i < 2; i++) {
        const sieve_case& c = cases[i];
        std::vector<std::string> args = {
            "-B", "-b", "2", "-n", std::to_string(c.nmin), "-N", std::to_string(c.nmax), "-q"};
        if (c.run_pmax != 0) {
            args.push_back("-P");
            args.push_back(std::to_string(c.run_pmax));
        }
        const double seconds =
            time_program(options.program, args, work + "/run-" + std::to_string(i));
        if (seconds < 0) {
            std::fprintf(stderr, "the whole run of %s failed\n", c.name);
            return 1;
        }
        const sample_stats t = summarise({seconds});
        emit_figure(options, "whole -B", c, t, seconds - pass_now[i] + pass_before[i],
                    i == 0 ? "model" : "measured parts");
    }

    // The -k fold: the first fold_lines lines of the build's factors file.
    const std::string known = work + "/known.txt";
    {
        FILE* in = std::fopen((work + "/build-factors.txt").c_str(), "r");
        FILE* out = std::fopen(known.c_str(), "w");
        if (in == nullptr || out == nullptr) return 1;
        char text[128];
        for (uint32_t n = 0; n < fold_lines && std::fgets(text, sizeof text, in) != nullptr; n++)
            std::fputs(text, out);
        std::fclose(in);
        std::fclose(out);
    }
    std::vector<double> fold_samples;
    for (uint32_t r = 0; r < repeats; r++) {
        reset_settings();
        reset_term_table();
        terms.base = 2;
        terms.sign_enabled[0] = terms.sign_enabled[1] = 1;
        for (int s = 0; s < 2; s++)
            for (uint32_t n : fold_table[s])
                add_term(n, sign_value[s]);
        mute_stdout();
        const uint64_t start = now_ns();
        remove_known_factors(known.c_str());
        fold_samples.push_back(static_cast<double>(now_ns() - start) * 1e-9);
        unmute_stdout();
        release_table();
    }
    // The old fold scanned the sign's whole table for every line, writing
    // the removal mark 0 over each match (the same loop, on copies).
    const uint32_t sample = options.smoke ? 200 : scan_sample_lines;
    std::vector<uint32_t> scanned[2] = {fold_table[0], fold_table[1]};
    volatile uint32_t found = 0;
    const uint64_t start = now_ns();
    for (uint32_t i = 0; i < sample; i++) {
        std::vector<uint32_t>& table = scanned[i % 2];
        const uint32_t n = table[(i * 7919u) % table.size()];
        uint32_t marked = 0;
        for (uint32_t j = 0; j < table.size(); j++) {
            if (table[j] == n) {
                table[j] = 0;
                marked++;
            }
        }
        found = found + marked;
    }
    const double scan_line = static_cast<double>(now_ns() - start) * 1e-9 / sample;
    const sample_stats fold = summarise(fold_samples);
    const sieve_case fold_case = {"1M lines", cases[0].nmin, cases[0].nmax, 0};
    emit_figure(options, "-k fold", fold_case, fold, fold.median + scan_line * fold_lines, "model");
    std::printf("now: this build; before: the method replaced, measured whole or modelled from\n"
                "measured parts (see bench/bench_new_sieve.cpp).  The narrow whole run sieves\n"
                "to p = %llu only.\n",
                static_cast<unsigned long long>(cases[0].run_pmax));
    return 0;
}
