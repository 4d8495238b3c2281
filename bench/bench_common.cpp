// Shared pieces of the benchmark programs; see bench_common.h.
#include "bench/bench_common.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "primes/primes.h"
#include "run/settings.h"
#include "support/support.h"
#include "terms/term_table.h"

// Gives the benchmark programs their timing, statistics, switch parsing, result lines and
// reproducible input. Samples pass through summarise into a sample_stats, which json_stats adds to
// a json_line; that text stays an unclosed object until emit_json writes the final brace.
// Generated terms go from scattered_terms either to a file or through load_term_table into the
// global term table, which stays loaded until release_term_table. Clock readings count from an
// unspecified start, so only their differences mean anything.
uint64_t now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

// Takes its own copy of the samples, so sorting leaves the caller's order alone.
sample_stats summarise(std::vector<double> samples) {
    sample_stats stats = {0.0, 0.0, 0.0, static_cast<uint32_t>(samples.size())};
    // An empty set returns zeros with count 0, before front and back would read a missing element.
    if (samples.empty()) return stats;
    std::sort(samples.begin(), samples.end());
    // Five samples give half = 2, the middle one; four also give 2, and the median averages
    // indexes 1 and 2.
    size_t half = samples.size() / 2;
    stats.median =
        samples.size() % 2 != 0 ? samples[half] : (samples[half - 1] + samples[half]) / 2;
    stats.min = samples.front();
    stats.max = samples.back();
    return stats;
}

bench_options parse_bench_options(int argc, char** argv) {
    bench_options options = {0, nullptr, nullptr, nullptr};
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        // A switch given last without its value fails this test and ends in the usage message.
        bool has_value = i + 1 < argc;
        if (std::strcmp(arg, "--smoke") == 0) {
            options.smoke = 1;
        } else if (std::strcmp(arg, "--json") == 0 && has_value) {
            // The options keep pointers into argv, not copies; the extra increment steps over the
            // value.
            options.json_path = argv[++i];
        } else if (std::strcmp(arg, "--program") == 0 && has_value) {
            options.program = argv[++i];
        } else if (std::strcmp(arg, "--work") == 0 && has_value) {
            options.work_dir = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: %s [--smoke] [--json FILE] [--program PATH] [--work DIR]\n",
                         argv[0]);
            std::exit(2);
        }
    }
    return options;
}

bench_options parse_program_bench_options(int argc, char** argv) {
    bench_options options = parse_bench_options(argc, argv);
    if (options.program == nullptr || options.work_dir == nullptr) {
        std::fprintf(stderr, "usage: %s --program PATH --work DIR [--smoke] [--json FILE]\n",
                     argv[0]);
        std::exit(2);
    }
    return options;
}

// ---- JSON lines ----------------------------------------------------------------

static void json_key(json_line* line, const char* key) {
    // The first key opens the object and later keys add a comma; keys are written without
    // escaping.
    line->text += line->text.empty() ? "{\"" : ",\"";
    line->text += key;
    line->text += "\":";
}

void json_text(json_line* line, const char* key, const char* value) {
    json_key(line, key);
    line->text += '"';
    for (const char* c = value; *c; c++) {
        if (*c == '"' || *c == '\\') line->text += '\\';
        // Control characters are dropped. The unsigned cast keeps bytes from 0x80 up, which a
        // signed char would turn negative.
        if (static_cast<unsigned char>(*c) >= 0x20) line->text += *c;
    }
    line->text += '"';
}

void json_number(json_line* line, const char* key, double value) {
    char text[64];
    // Six significant digits: 1234567 becomes 1.23457e+06, so exact counts go through
    // json_integer.
    std::snprintf(text, sizeof text, "%.6g", value);
    json_key(line, key);
    line->text += text;
}

void json_integer(json_line* line, const char* key, uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
    json_key(line, key);
    line->text += text;
}

void json_stats(json_line* line, const sample_stats& stats, const char* unit) {
    json_number(line, "median", stats.median);
    json_number(line, "min", stats.min);
    json_number(line, "max", stats.max);
    json_integer(line, "samples", stats.count);
    json_text(line, "unit", unit);
}

void emit_json(const bench_options& options, const json_line& line) {
    if (options.json_path == nullptr) return;
    FILE* file = std::fopen(options.json_path, "a");
    if (file == nullptr) {
        std::fprintf(stderr, "cannot append to %s\n", options.json_path);
        std::exit(1);
    }
    std::fprintf(file, "%s}\n", line.text.c_str());
    // Output is buffered, so a failed write may only show when the file is closed.
    if (std::fclose(file) != 0) {
        std::fprintf(stderr, "cannot write %s\n", options.json_path);
        std::exit(1);
    }
}

// ---- Workloads -----------------------------------------------------------------

std::vector<bench_term> scattered_terms(uint32_t count, uint32_t nmin, uint32_t nmax,
                                        uint64_t seed) {
    // One bit per (exponent, sign) pair of the range marks the pairs taken.
    const uint64_t span = uint64_t{nmax} - nmin + 1;
    // Index i stands for exponent nmin + i / 2, with sign -1 for even i and +1 for odd; with nmin
    // 1000000, index 5 is 1000002 with +1.
    std::vector<uint8_t> taken(static_cast<size_t>(span) * 2, 0);
    uint64_t state = seed;
    uint32_t chosen = 0;
    while (chosen < count) {
        uint64_t pick = next_random(&state) % (span * 2);
        // A pair already taken is drawn again without counting, so count must not exceed span * 2
        // or the loop never ends.
        if (taken[static_cast<size_t>(pick)]) continue;
        taken[static_cast<size_t>(pick)] = 1;
        chosen++;
    }
    std::vector<bench_term> list;
    list.reserve(count);
    // Walking the indexes upwards yields the sorted order without a sort.
    for (uint64_t i = 0; i < span * 2; i++)
        if (taken[static_cast<size_t>(i)])
            list.push_back({static_cast<uint32_t>(nmin + i / 2), i % 2 == 0 ? -1 : +1});
    return list;
}

// Frees nothing from an earlier load, so call release_term_table before loading again.
void load_term_table(const std::vector<bench_term>& list, uint32_t base) {
    reset_settings();
    reset_term_table();
    terms.base = base;
    for (const bench_term& t : list)
        add_term(t.n, t.c);
    finish_term_table();
}

void release_term_table() {
    for (int s = 0; s < 2; s++) {
        std::free(terms.exponents[s]);
        std::free(terms.eliminated[s]);
        std::free(terms.gaps[s]);
    }
    // Resetting after the frees keeps the table from being used with released arrays.
    reset_term_table();
}

uint64_t entry_total() {
    uint64_t total = 0;
    for (int s = 0; s < 2; s++)
        if (terms.term_count[s] != 0) total += terms.entry_count[s];
    return total;
}

// ---- Numbers -------------------------------------------------------------------

bool is_prime(uint64_t n) {
    if (n < 2) return false;
    if (n % 2 == 0) return n == 2;
    // A composite has a divisor no larger than its square root, and even ones are already gone, so
    // odd d suffice; 2 itself returned above.
    for (uint64_t d = 3; d * d <= n; d += 2)
        if (n % d == 0) return false;
    return true;
}

// Returns n itself when it is prime; 24 steps up to 29.
uint64_t next_prime(uint64_t n) {
    while (!is_prime(n))
        n++;
    return n;
}

uint64_t next_random(uint64_t* state) {
    // Only this addition changes the state; the mixing below shapes the returned value alone. The
    // odd step visits all 2^64 states before repeating.
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
