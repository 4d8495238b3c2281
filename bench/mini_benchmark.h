// A small timing harness with the interface and the output of the parts of
// Google Benchmark that bench_arith.cpp uses, for builds without that
// library (Debian ships no 32-bit libbenchmark).  Same benchmark sources,
// same command-line flags, same console table and JSON fields, so that
// bench/report.py reads both alike.
//
// How it measures: a benchmark function runs its `for (auto _ : state)`
// loop for a number of iterations, timed by the monotonic and the process
// CPU clock.  Starting from one iteration, the count grows (by the time
// the last try took, at most tenfold) until one run lasts at least
// --benchmark_min_time seconds; that run is one repetition.  Each of
// --benchmark_repetitions repetitions is reported.
//
// Flags: --benchmark_min_time=SECONDS, --benchmark_repetitions=N,
// --benchmark_format=console|json (standard output),
// --benchmark_out=FILE with --benchmark_out_format=json.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace benchmark {

// The empty asm claims to read and write value in memory, so the compiler must have stored the
// result there at this point and cannot drop the work that produced it. It adds no instruction of
// its own.
template <class T> inline __attribute__((always_inline)) void DoNotOptimize(T& value) {
    __asm__ volatile("" : "+m"(value) : : "memory");
}

// Makes the compiler assume that memory was read and changed here, so stores made before it are
// neither dropped nor moved past it. It is no processor fence.
inline __attribute__((always_inline)) void ClobberMemory() {
    __asm__ volatile("" : : : "memory");
}

// Seconds as a double. The monotonic clock has an arbitrary origin, so only the difference of two
// readings means anything.
inline double mini_clock(clockid_t id) {
    timespec t;
    clock_gettime(id, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// What one benchmark function sees: the iteration count and its results.
class State {
  public:
    // The attribute keeps the unused loop variable of `for (auto _ : state)` from raising a
    // warning.
    struct __attribute__((unused)) Value {};
    struct Iterator {
        State* state;
        uint64_t left;
        // The argument is ignored: the countdown alone ends the loop, and the test that finds 0
        // left also stops the clocks. For 3 iterations it runs four times, with left at 3, 2, 1
        // and 0. A body that leaves the loop by break or return skips finish(), and its times stay
        // 0.
        bool operator!=(const Iterator&) {
            if (left != 0) return true;
            state->finish();
            return false;
        }
        void operator++() { left--; }
        Value operator*() const { return Value(); }
    };

    explicit State(uint64_t iterations) : iterations_(iterations) {}
    // The range-for calls this once, just before the first iteration, so set-up written ahead of
    // the loop is not timed.
    Iterator begin() {
        real_start_ = mini_clock(CLOCK_MONOTONIC);
        cpu_start_ = mini_clock(CLOCK_PROCESS_CPUTIME_ID);
        return Iterator{this, iterations_};
    }
    Iterator end() { return Iterator{this, 0}; }
    int64_t iterations() const { return static_cast<int64_t>(iterations_); }
    // The total over the whole loop, not per iteration, since it is later divided by the run's
    // full time.
    void SetItemsProcessed(int64_t items) { items_ = items; }
    void SetLabel(const std::string& label) { label_ = label; }

    // Set by finish(), so valid only after the loop has run to its end.
    double real_seconds = 0, cpu_seconds = 0;
    int64_t items() const { return items_; }
    const std::string& label() const { return label_; }

  private:
    void finish() {
        // The clocks are read in the same order as in begin(), so each span includes just one
        // reading of the other clock.
        real_seconds = mini_clock(CLOCK_MONOTONIC) - real_start_;
        cpu_seconds = mini_clock(CLOCK_PROCESS_CPUTIME_ID) - cpu_start_;
    }
    uint64_t iterations_;
    int64_t items_ = 0;
    std::string label_;
    double real_start_ = 0, cpu_start_ = 0;
};

struct mini_registration {
    std::string name;
    std::function<void(State&)> function;
};

// A local static is built on first use, so benchmarks can register during static initialisation in
// any file order. As the function is inline, all files share one registry.
inline std::vector<mini_registration>& mini_registry() {
    static std::vector<mini_registration> registry;
    return registry;
}

struct mini_flags {
    double min_time = 0.5;
    int repetitions = 1;
    bool json_stdout = false;
    std::string out_path;
};

inline mini_flags& mini_settings() {
    static mini_flags flags;
    return flags;
}

// Stores a copy of the callable; anything it captures by reference must live until
// RunSpecifiedBenchmarks has returned.
template <class F> inline void* RegisterBenchmark(const char* name, F&& function) {
    mini_registry().push_back({name, std::function<void(State&)>(function)});
    return nullptr;
}

// The number in each strncmp is the length of the flag's prefix and also the offset of its value,
// so both change with the flag's name. argc and argv stay as they were.
inline void Initialize(int* argc, char** argv) {
    mini_flags& flags = mini_settings();
    for (int i = 1; i < *argc; i++) {
        const char* arg = argv[i];
        if (std::strncmp(arg, "--benchmark_min_time=", 21) == 0) {
            // atof stops at the first character that is not part of a number: "0.5s" reads as 0.5,
            // and text without a number as 0, which accepts the first one-iteration run.
            flags.min_time = std::atof(arg + 21);
        } else if (std::strncmp(arg, "--benchmark_repetitions=", 24) == 0) {
            flags.repetitions = std::atoi(arg + 24);
            if (flags.repetitions < 1) flags.repetitions = 1;
        } else if (std::strcmp(arg, "--benchmark_format=json") == 0) {
            flags.json_stdout = true;
        } else if (std::strncmp(arg, "--benchmark_out=", 16) == 0) {
            flags.out_path = arg + 16;
        } else if (std::strcmp(arg, "--benchmark_format=console") == 0 ||
                   std::strcmp(arg, "--benchmark_out_format=json") == 0) {
        } else {
            std::fprintf(stderr, "%s: unrecognized command-line flag: %s\n", argv[0], arg);
            std::exit(1);
        }
    }
}

struct mini_result {
    std::string name;
    int repetition;
    uint64_t iterations;
    // Times are per iteration; the item rate is per second of real time.
    double real_ns, cpu_ns, items_per_second;
    std::string label;
};

// Names and labels are written without escaping, so they must contain no quotes or backslashes.
inline void mini_write_json(FILE* file, const std::vector<mini_result>& results) {
    std::fprintf(file, "{\n  \"context\": {\n    \"executable\": \"kelvadra_bench_arith\",\n"
                       "    \"library\": \"mini_benchmark\",\n    \"num_cpus\": 1\n  },\n"
                       "  \"benchmarks\": [\n");
    for (size_t i = 0; i < results.size(); i++) {
        const mini_result& r = results[i];
        // An empty label leaves its key out altogether, and the last entry gets no comma, as JSON
        // requires.
        std::fprintf(file,
                     "    {\"name\": \"%s\", \"run_name\": \"%s\", \"run_type\": \"iteration\", "
                     "\"repetitions\": %d, \"repetition_index\": %d, \"threads\": 1, "
                     "\"iterations\": %llu, \"real_time\": %.6g, \"cpu_time\": %.6g, "
                     "\"time_unit\": \"ns\", \"items_per_second\": %.6g%s%s%s}%s\n",
                     r.name.c_str(), r.name.c_str(), mini_settings().repetitions, r.repetition,
                     static_cast<unsigned long long>(r.iterations), r.real_ns, r.cpu_ns,
                     r.items_per_second, r.label.empty() ? "" : ", \"label\": \"", r.label.c_str(),
                     r.label.empty() ? "" : "\"", i + 1 < results.size() ? "," : "");
    }
    std::fprintf(file, "  ]\n}\n");
}

inline void RunSpecifiedBenchmarks() {
    const mini_flags& flags = mini_settings();
    std::vector<mini_result> results;
    if (!flags.json_stdout)
        std::printf("%-40s %13s %13s %12s\n%s\n", "Benchmark", "Time", "CPU", "Iterations",
                    std::string(81, '-').c_str());
    for (const mini_registration& entry : mini_registry()) {
        for (int rep = 0; rep < flags.repetitions; rep++) {
            // Each repetition searches for its count afresh from 1, so the iteration counts of
            // repetitions may differ.
            uint64_t iterations = 1;
            for (;;) {
                // Every try gets a new State and calls the whole function again, so its set-up
                // must bear repeating.
                State state(iterations);
                entry.function(state);
                double spent = state.real_seconds;
                // The cap of 2^40 ends the search for a loop whose measured time never reaches the
                // minimum.
                if (spent >= flags.min_time || iterations >= (1ull << 40)) {
                    double n = static_cast<double>(iterations);
                    mini_result r = {entry.name,
                                     rep,
                                     iterations,
                                     spent * 1e9 / n,
                                     state.cpu_seconds * 1e9 / n,
                                     spent > 0 ? static_cast<double>(state.items()) / spent : 0.0,
                                     state.label()};
                    results.push_back(r);
                    if (!flags.json_stdout)
                        std::printf("%-40s %10.3f ns %10.3f ns %12llu items_per_second=%.4g/s %s\n",
                                    r.name.c_str(), r.real_ns, r.cpu_ns,
                                    static_cast<unsigned long long>(iterations), r.items_per_second,
                                    r.label.c_str());
                    break;
                }
                // Aims 40% past the minimum so that the next try likely suffices. With a minimum
                // of 0.5 s, a try of 0.1 s gives 0.7 / 0.1 = 7 times the count.
                double grow = spent > 0 ? flags.min_time * 1.4 / spent : 10.0;
                if (grow > 10.0) grow = 10.0;
                // Without this floor the search could stall: 1 iteration times 1.75 truncates back
                // to 1.
                if (grow < 2.0) grow = 2.0;
                iterations = static_cast<uint64_t>(static_cast<double>(iterations) * grow);
            }
        }
    }
    // The console table was held back in this mode, so standard output carries nothing but the
    // JSON.
    if (flags.json_stdout) mini_write_json(stdout, results);
    // Written in either output format, and opened only once all runs are done.
    if (!flags.out_path.empty()) {
        FILE* file = std::fopen(flags.out_path.c_str(), "w");
        if (file == nullptr) {
            std::fprintf(stderr, "cannot write %s\n", flags.out_path.c_str());
            std::exit(1);
        }
        mini_write_json(file, results);
        std::fclose(file);
    }
}

// Nothing needs releasing; it exists so that callers of the library's interface compile unchanged.
inline void Shutdown() {}

} // namespace benchmark
