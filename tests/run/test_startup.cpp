// Start-up steps of a run: per-process file names with and without a uid,
// the prime-range check of this build, and the code-path fragment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/engine.h"
#include "run/settings.h"
#include "support/support.h"
#include "common/test_util.h"

namespace {

// Runs the start-up functions against global settings and compares the globals they set, the text
// they print and whether they end in a fatal error. The fixture gives each test fresh settings, no
// log file name and no pending status line, and clears the first two again afterwards. Checks that
// may fail go through output_of, which turns a fatal error into a flag beside the captured text.
// Code-path tests point cpuid_source at fake_cpuid, whose answers come from the fake_ variables,
// so these must be set before the call, and the real source must be put back after it.
class startup_test : public ::testing::Test {
  protected:
    void SetUp() override {
        install_fatal_throw();
        reset_settings();
        log_file_name = nullptr;
        status_line_length = 0;
    }
    void TearDown() override {
        log_file_name = nullptr;
        reset_settings();
    }
};

// Both line feeds belong to the expected text, since the tests compare the whole output for
// equality.
const char* const range_error =
    "ERROR: Sieve range P0 <= p <= P1 must be in 2 < P0 < P1 < 2^31.\n\n";

// Screen output of f, and whether it ended in a fatal error.
template <typename F> std::string output_of(F f, bool* failed) {
    *failed = false;
    // The capture opens before the try and closes after the handler, so text printed ahead of a
    // fatal error is kept and both paths end the capture. Google Test allows one stdout capture at
    // a time.
    testing::internal::CaptureStdout();
    try {
        f();
    } catch (const fatal_error& e) {
        *failed = true;
        EXPECT_EQ(e.status, 1);
    }
    return testing::internal::GetCapturedStdout();
}

// State read by fake_cpuid at each call. The initial values describe an Intel processor without
// SSE2 whose highest basic leaf is 1.
bool fake_amd = false;
bool fake_sse2 = false;
// Highest basic leaf, leaf 1 ecx and leaf 7 ebx of the fake processor.
uint32_t fake_top_leaf = 1;
uint32_t fake_leaf1_ecx = 0;
uint32_t fake_leaf7_ebx = 0;

// Identification of a processor that is AMD or Intel and has SSE2 or not.
void fake_cpuid(uint32_t leaf, cpu_registers* out) {
    *out = cpu_registers{0, 0, 0, 0};
    if (leaf == 0) {
        if (fake_amd)
            *out = cpu_registers{1, 0x68747541u, 0x444D4163u, 0x69746E65u};
        else
            *out = cpu_registers{1, 0x756E6547u, 0x6C65746Eu, 0x49656E69u};
        // Replaces the 1 that both initialisers put in eax, so the highest leaf is set
        // independently of the vendor.
        out->eax = fake_top_leaf;
    } else if (leaf == 1) {
        out->edx = fake_sse2 ? (1u << 26) | (1u << 25) : 0u;
        out->ecx = fake_leaf1_ecx;
    } else if (leaf == 7 && fake_top_leaf >= 7) {
        // Reached only when the highest leaf is at least 7. With fake_top_leaf at 1, leaf 7
        // answers zeros even if fake_leaf7_ebx has bits set.
        out->ebx = fake_leaf7_ebx;
    }
}

} // namespace

TEST_F(startup_test, per_process_file_names) {
    // A null uid leaves out the hyphen, while an empty one keeps it: "work" and "txt" with "" give
    // "work-.txt".
    struct {
        const char* base;
        const char* extension;
        const char* uid;
        const char* expected;
    } cases[] = {
        {"kelvadra", "log", nullptr, "kelvadra.log"},
        {"kelvadra", "log", "7", "kelvadra-7.log"},
        {"checkpoint", "txt", "node-12", "checkpoint-node-12.txt"},
        {"work", "txt", "", "work-.txt"},
    };
    for (const auto& c : cases) {
        char* name = per_process_file_name(c.base, c.extension, c.uid);
        EXPECT_STREQ(name, c.expected);
        // The returned name is heap memory owned by the caller and is released with free, not
        // delete.
        std::free(name);
    }
}

TEST_F(startup_test, default_names_take_the_uid_and_given_names_stay) {
    settings.uid = "7";
    name_per_process_files();
    EXPECT_STREQ(log_file_name, "kelvadra-7.log");
    EXPECT_STREQ(settings.checkpoint_file, "checkpoint-7.txt");
    EXPECT_STREQ(settings.factors_file, "factors-7.txt");
    EXPECT_STREQ(settings.work_file, "work-7.txt");
    // The input file keeps its fixed default whatever the uid, and the output file stays null.
    EXPECT_STREQ(settings.input_file, "sieve.txt");
    EXPECT_EQ(settings.output_file, nullptr);

    reset_settings();
    settings.uid = "7";
    settings.checkpoint_file = "my-checkpoint";
    settings.factors_file = "my-factors";
    settings.work_file = "my-work";
    name_per_process_files();
    EXPECT_STREQ(log_file_name, "kelvadra-7.log"); // always derived
    EXPECT_STREQ(settings.checkpoint_file, "my-checkpoint");
    EXPECT_STREQ(settings.factors_file, "my-factors");
    EXPECT_STREQ(settings.work_file, "my-work");

    // Without this reset the names given above would stay in place and the plain defaults would
    // never appear. log_file_name is not cleared here, yet must change from kelvadra-7.log to
    // kelvadra.log.
    reset_settings();
    name_per_process_files();
    EXPECT_STREQ(log_file_name, "kelvadra.log");
    EXPECT_STREQ(settings.checkpoint_file, "checkpoint.txt");
    EXPECT_STREQ(settings.factors_file, "factors.txt");
    EXPECT_STREQ(settings.work_file, "work.txt");
    log_file_name = nullptr;
}

TEST_F(startup_test, prime_range_must_lie_in_2_to_2_pow_31) {
    // Both ends are exclusive: 3 is the lowest pmin and 2147483647, one below 2^31, the highest
    // pmax. Equal and reversed bounds fail, and the last rows reach the top of uint64_t.
    struct {
        uint64_t pmin, pmax;
        bool accepted;
    } cases[] = {
        {3, 4, true},
        {3, 2147483647u, true},
        {2147483646u, 2147483647u, true},
        {2, 100, false},
        {0, 100, false},
        {100, 100, false},
        {101, 100, false},
        {3, 2147483648u, false},
        {1000000000u, 2000000000u, true},
        {1000000000u, 3000000000u, false},
        {3, 18446744073709551615ull, false},
        {18446744073709551614ull, 18446744073709551615ull, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.pmin) + " " + std::to_string(c.pmax));
        settings.pmin = c.pmin;
        settings.pmax = c.pmax;
        bool failed;
        std::string out = output_of([] { check_prime_range(); }, &failed);
        EXPECT_EQ(failed, !c.accepted);
        EXPECT_EQ(out, c.accepted ? "" : range_error);
    }
}

TEST_F(startup_test, new_sieve_limit_rejects_pmax_from_2_pow_31) {
    // The second number is 1 where the call must fail. pmin stays at a valid 3, so pmax alone
    // decides.
    const uint64_t cases[][2] = {{2147483647u, 0}, {2147483648u, 1}, {4294967295u, 1}, {1000, 0}};
    for (const auto& c : cases) {
        settings.pmin = 3;
        settings.pmax = c[0];
        bool failed;
        std::string out = output_of([] { check_new_sieve_limit(); }, &failed);
        EXPECT_EQ(failed, c[1] != 0) << c[0];
        EXPECT_EQ(out, c[1] ? range_error : "");
    }
}

TEST_F(startup_test, code_path_fragment_printed_without_line_break_when_verbose) {
#if KV_BUILD_64
    // Indexed by code path number. Entry 0 is a filler, as the loop starts at path 1.
    const char* const fragments[4] = {"", "Intel code path, ", "AMD code path, ",
                                      "AVX2 code path, "};
    // The AVX2 path is chosen only where the machine has it.
    const int last_path = has_avx2() ? 3 : 2;
#else
    // Path 1 has an empty fragment in this build, so it prints nothing even when verbose.
    const char* const fragments[3] = {"", "", "SSE2 code path, "};
    const int last_path = 2;
#endif
    for (int path = 1; path <= last_path; path++) {
        EXPECT_STREQ(find_code_path(path)->verbose_fragment, fragments[path]);
        for (int verbose = 0; verbose <= 1; verbose++) {
            reset_settings();
            settings.code_path = path;
            settings.verbose = verbose;
            bool failed;
            std::string out = output_of([] { choose_code_path(); }, &failed);
            EXPECT_EQ(settings.code_path, path); // a path given by option stays
            EXPECT_EQ(out, verbose ? fragments[path] : "");
        }
    }
    // Left at 0, the processor decides: a fake identification per case.
    struct {
        bool amd, sse2;
        int expected;
    } processors[] = {
#if KV_BUILD_64
        {true, true, 2},
        {false, true, 1},
#else
        {false, true, 2},
        {true, true, 2},
        {false, false, 1},
#endif
    };
    void (*real_source)(uint32_t, cpu_registers*) = cpuid_source;
    for (const auto& p : processors) {
        fake_amd = p.amd;
        fake_sse2 = p.sse2;
        cpuid_source = fake_cpuid;
        reset_settings();
        choose_code_path();
        // Put back before the expectation, so nothing later in the process asks the fake. A
        // failure prints the two flags as digits, 01 for Intel with SSE2.
        cpuid_source = real_source;
        EXPECT_EQ(settings.code_path, p.expected) << p.amd << p.sse2;
    }
}

#if KV_BUILD_64
// --avx2 is refused, before anything is printed, when the processor or the
// system lacks AVX2: each fake processor below lacks one of the parts the
// availability test asks for.  The default choice never takes the path.
TEST_F(startup_test, avx2_path_refused_without_avx2_support) {
    constexpr uint32_t osxsave = 1u << 27, avx = 1u << 28, avx2 = 1u << 5;
    // Each row spoils one condition and keeps the other bits set, so a refusal can be traced to
    // that condition.
    struct {
        const char* what;
        uint32_t top_leaf, leaf1_ecx, leaf7_ebx;
    } processors[] = {
        {"no leaf 7", 1, osxsave | avx, avx2},
        {"no AVX2 bit", 7, osxsave | avx, 0},
        {"no AVX bit", 7, osxsave, avx2},
        {"registers not saved by the system (no OSXSAVE)", 7, avx, avx2},
    };
    void (*real_source)(uint32_t, cpu_registers*) = cpuid_source;
    for (const auto& p : processors) {
        SCOPED_TRACE(p.what);
        fake_amd = true;
        fake_top_leaf = p.top_leaf;
        fake_leaf1_ecx = p.leaf1_ecx;
        fake_leaf7_ebx = p.leaf7_ebx;
        cpuid_source = fake_cpuid;
        EXPECT_EQ(has_avx2(), 0);
        reset_settings();
        settings.code_path = 3;
        // Verbose is on so that a fragment printed ahead of the refusal would show up in the exact
        // comparison below.
        settings.verbose = 1;
        bool failed;
        std::string out = output_of([] { choose_code_path(); }, &failed);
        // Clears the requested path 3, so the second call makes its own choice. The fake is AMD,
        // hence the expected 2.
        reset_settings();
        choose_code_path();
        const int default_path = settings.code_path;
        cpuid_source = real_source;
        EXPECT_TRUE(failed);
        EXPECT_EQ(out, "ERROR: --avx2: this processor or operating system does not support "
                       "AVX2.\n");
        EXPECT_EQ(default_path, 2);
    }
    // These variables outlive the test, so they return to their initial values for any test that
    // runs later in the process.
    fake_top_leaf = 1;
    fake_leaf1_ecx = 0;
    fake_leaf7_ebx = 0;
}
#endif
