// Processor tests and cache sizes on made-up processors, and the priority
// and affinity controls on the real system.
#include <gtest/gtest.h>

#include <map>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "run/settings.h"
#include "support/support.h"

namespace {

// The made-up processor: leaves not listed answer all zeros; leaf 2 answers
// its passes in turn.
std::map<uint32_t, cpu_registers> fake_leaves;
// One entry per pass of leaf 2. When this is empty, leaf 2 is looked up in fake_leaves like any
// other leaf.
std::vector<cpu_registers> fake_leaf2;
// Counts the calls for leaf 2. The index wraps, so one entry answers each pass alike, while two
// entries alternate.
size_t fake_leaf2_calls = 0;

void fake_cpuid(uint32_t leaf, cpu_registers* out) {
    if (leaf == 2 && !fake_leaf2.empty()) {
        *out = fake_leaf2[fake_leaf2_calls++ % fake_leaf2.size()];
        return;
    }
    auto found = fake_leaves.find(leaf);
    *out = found == fake_leaves.end() ? cpu_registers{0, 0, 0, 0} : found->second;
}

// Fields run eax, ebx, ecx, edx. The 13 in eax is the highest basic leaf, which puts leaves 1 and
// 2 within reach; the other three registers carry the vendor text.
const cpu_registers intel_vendor = {13, 0x756E6547u, 0x6C65746Eu, 0x49656E69u};
const cpu_registers amd_vendor = {13, 0x68747541u, 0x444D4163u, 0x69746E65u};
// First extended leaf. Its eax reports the highest extended leaf, so a value of ext_max + 5 there
// means that leaf 6 must not be used.
constexpr uint32_t ext_max = 0x80000000u;

// Swaps the processor identification for the fake one around each test and empties the tables, so
// a test lists only the leaves it needs. The tests on the real system below do not use this
// fixture.
class host_tuning_test : public testing::Test {
  protected:
    void SetUp() override {
        // Saved before the fake goes in; the other way round, TearDown would restore the fake.
        saved_source = cpuid_source;
        cpuid_source = fake_cpuid;
        fake_leaves.clear();
        fake_leaf2.clear();
        fake_leaf2_calls = 0;
        reset_settings();
        status_line_length = 0;
    }
    void TearDown() override {
        cpuid_source = saved_source;
        reset_settings();
    }
    void (*saved_source)(uint32_t, cpu_registers*) = nullptr;
};

TEST_F(host_tuning_test, feature_and_vendor_tests) {
    struct feature_case {
        const char* name;
        std::map<uint32_t, cpu_registers> leaves;
        int sse2, amd, prefetch;
    };
    // 3u << 25 sets bits 25 and 26 of edx, for SSE and SSE2. Bit 26 alone gives SSE2 but no
    // prefetch, so prefetch follows the SSE bit. The other way to prefetch is bit 30 of the second
    // extended leaf, which counts only if the extended vendor is AMD and the reported maximum
    // reaches that leaf. is_amd goes by leaf 0, so it stays 1 when the extended vendor differs.
    const feature_case cases[] = {
        {"no leaves", {}, 0, 0, 0},
        {"max leaf 0 hides leaf 1", {{0, {0, 0, 0, 0}}, {1, {0, 0, 0, 3u << 25}}}, 0, 0, 0},
        {"sse and sse2", {{0, intel_vendor}, {1, {0, 0, 0, 3u << 25}}}, 1, 0, 1},
        {"sse2 without sse", {{0, intel_vendor}, {1, {0, 0, 0, 1u << 26}}}, 1, 0, 0},
        {"amd with 3dnow",
         {{0, amd_vendor},
          {ext_max, {ext_max + 1, amd_vendor.ebx, amd_vendor.ecx, amd_vendor.edx}},
          {ext_max + 1, {0, 0, 0, 1u << 30}}},
         0,
         1,
         1},
        {"extended vendor not amd",
         {{0, amd_vendor},
          {ext_max, {ext_max + 1, intel_vendor.ebx, intel_vendor.ecx, intel_vendor.edx}},
          {ext_max + 1, {0, 0, 0, 1u << 30}}},
         0,
         1,
         0},
        {"no extended feature leaf",
         {{0, amd_vendor},
          {ext_max, {ext_max, amd_vendor.ebx, amd_vendor.ecx, amd_vendor.edx}},
          {ext_max + 1, {0, 0, 0, 1u << 30}}},
         0,
         1,
         0},
    };
    for (const feature_case& c : cases) {
        // Assigning the whole map drops the leaves of the previous case, which could otherwise
        // satisfy a test meant to find nothing.
        fake_leaves = c.leaves;
        EXPECT_EQ(has_sse2(), c.sse2) << c.name;
        EXPECT_EQ(is_amd(), c.amd) << c.name;
        EXPECT_EQ(has_prefetch(), c.prefetch) << c.name;
    }
}

// A size comes from an option if one is given, then from detection, then from the build default.
// Option sizes are rounded up to a power of two and capped: 48 becomes 64, 300 becomes 512, an L1
// of 2000 stops at 1024 and a huge L2 at 8192. Detected sizes are not rounded, so 48 and 1280
// stay, but an implausible one such as an L1 of 4 or an L2 of 16384 is dropped for the default.
TEST_F(host_tuning_test, cache_sizes_from_descriptors_extended_leaves_and_options) {
    // The defaults depend on the build, so the table refers to them instead of fixed numbers.
    const uint32_t d1 = build_default_l1_kb, d2 = build_default_l2_kb;
    const cpu_registers ext6 = {ext_max + 6, 0, 0, 0};
    // A given size of 0 means that the option was absent. The two source words are the ones
    // expected in the printed line.
    struct cache_case {
        const char* name;
        cpu_registers basic;
        std::vector<cpu_registers> leaf2;
        std::map<uint32_t, cpu_registers> extended;
        uint32_t l1_given, l2_given, l1, l2;
        const char *l1_source, *l2_source;
    };
    // In leaf 2 the low byte of eax is the number of passes and the other bytes are descriptors:
    // 0x2C01 is one pass with 2C, an L1 of 32. Bytes are taken from the low end up, so in
    // 0x7D3C6801 the 7D comes last and its 2048 stays. A register with bit 31 set is ignored.
    // Extended leaf 5 holds the L1 size in the top 8 bits of ecx and leaf 6 the L2 size in the top
    // 16, so 256u << 16 reads as 256.
    const cache_case cases[] = {
        {"intel 2C 7D",
         intel_vendor,
         {{0x2C01, 0x7D, 0, 0}},
         {},
         0,
         0,
         32,
         2048,
         "detected",
         "detected"},
        {"intel FF, L2 from extended leaf",
         intel_vendor,
         {{0xFF01, 0, 0, 0}},
         {{ext_max, ext6}, {ext_max + 6, {0, 0, 256u << 16, 0}}},
         0,
         0,
         d1,
         256,
         "default",
         "detected"},
        {"intel, extended leaf 6 missing",
         intel_vendor,
         {{0xFF01, 0, 0, 0}},
         {{ext_max, {ext_max + 5, 0, 0, 0}}, {ext_max + 6, {0, 0, 256u << 16, 0}}},
         0,
         0,
         d1,
         d2,
         "default",
         "default"},
        {"register with bit 31 skipped",
         intel_vendor,
         {{0x2C01, 0x8000007Du, 0x0C00, 0x80000044u}},
         {},
         0,
         0,
         16,
         d2,
         "detected",
         "default"},
        {"later descriptor wins",
         intel_vendor,
         {{0x7D3C6801, 0, 0, 0}},
         {},
         0,
         0,
         32,
         2048,
         "detected",
         "detected"},
        {"two passes of leaf 2",
         intel_vendor,
         {{0x0C02, 0, 0, 0}, {0x2C02, 0x49, 0, 0}},
         {},
         0,
         0,
         32,
         4096,
         "detected",
         "detected"},
        {"intel with max leaf 1 uses extended leaves",
         {1, intel_vendor.ebx, intel_vendor.ecx, intel_vendor.edx},
         {{0x2C01, 0, 0, 0}},
         {{ext_max, ext6},
          {ext_max + 5, {0, 0, 64u << 24, 0}},
          {ext_max + 6, {0, 0, 512u << 16, 0}}},
         0,
         0,
         64,
         512,
         "detected",
         "detected"},
        {"amd",
         amd_vendor,
         {},
         {{ext_max, ext6},
          {ext_max + 5, {0, 0, 64u << 24, 0}},
          {ext_max + 6, {0, 0, 1024u << 16, 0}}},
         0,
         0,
         64,
         1024,
         "detected",
         "detected"},
        {"amd L2 16384 discarded",
         amd_vendor,
         {},
         {{ext_max, ext6},
          {ext_max + 5, {0, 0, 64u << 24, 0}},
          {ext_max + 6, {0, 0, 16384u << 16, 0}}},
         0,
         0,
         64,
         d2,
         "detected",
         "default"},
        {"amd L1 4 discarded, only leaf 5",
         amd_vendor,
         {},
         {{ext_max, {ext_max + 5, 0, 0, 0}}, {ext_max + 5, {0, 0, 4u << 24, 0}}},
         0,
         0,
         d1,
         d2,
         "default",
         "default"},
        // Detected sizes are kept as read, powers of two or not.
        {"amd 48/1280 kept",
         amd_vendor,
         {},
         {{ext_max, ext6},
          {ext_max + 5, {0, 0, 48u << 24, 0}},
          {ext_max + 6, {0, 0, 1280u << 16, 0}}},
         0,
         0,
         48,
         1280,
         "detected",
         "detected"},
        {"intel FF, L2 1280 from extended leaf kept",
         intel_vendor,
         {{0xFF01, 0, 0, 0}},
         {{ext_max, ext6}, {ext_max + 6, {0, 0, 1280u << 16, 0}}},
         0,
         0,
         d1,
         1280,
         "default",
         "detected"},
        {"amd L2 768 kept",
         amd_vendor,
         {},
         {{ext_max, ext6},
          {ext_max + 5, {0, 0, 24u << 24, 0}},
          {ext_max + 6, {0, 0, 768u << 16, 0}}},
         0,
         0,
         24,
         768,
         "detected",
         "detected"},
        {"-l 48 -L 768 over detected 48/1280",
         amd_vendor,
         {},
         {{ext_max, ext6},
          {ext_max + 5, {0, 0, 48u << 24, 0}},
          {ext_max + 6, {0, 0, 1280u << 16, 0}}},
         48,
         768,
         64,
         1024,
         "supplied",
         "supplied"},
        {"-l 24", amd_vendor, {}, {}, 24, 0, 32, d2, "supplied", "default"},
        {"-l 2000", amd_vendor, {}, {}, 2000, 0, 1024, d2, "supplied", "default"},
        {"-L 1", amd_vendor, {}, {}, 0, 1, d1, 1, "default", "supplied"},
        {"-L 5000000000 wrapped to 4294967295",
         amd_vendor,
         {},
         {},
         0,
         4294967295u,
         d1,
         8192,
         "default",
         "supplied"},
        {"options over detected",
         intel_vendor,
         {{0x2C01, 0x7D, 0, 0}},
         {},
         8,
         300,
         8,
         512,
         "supplied",
         "supplied"},
    };
    for (const cache_case& c : cases) {
        fake_leaves = c.extended;
        // Added after the copy, which replaces the whole map and would wipe out leaf 0 if it came
        // second.
        fake_leaves[0] = c.basic;
        fake_leaf2 = c.leaf2;
        // Each case has to start at its first pass. In the two-pass case an odd start would hand
        // out the second entry first, and the later descriptor would no longer be the expected
        // one.
        fake_leaf2_calls = 0;
        testing::internal::CaptureStdout();
        find_cache_sizes(c.l1_given, c.l2_given, 1);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(l1_cache_kb, c.l1) << c.name;
        EXPECT_EQ(l2_cache_kb, c.l2) << c.name;
        EXPECT_EQ(printed, "L1 data cache " + std::to_string(c.l1) + "Kb (" + c.l1_source +
                               "), L2 cache " + std::to_string(c.l2) + "Kb (" + c.l2_source +
                               ").\n\n")
            << c.name;
    }
}

TEST_F(host_tuning_test, cache_line_follows_code_path_text_and_needs_verbose) {
    fake_leaves[0] = intel_vendor;
    fake_leaf2 = {{0x2C01, 0x7D, 0, 0}};
    testing::internal::CaptureStdout();
    printf("Intel code path, ");
    find_cache_sizes(0, 0, 1);
    // With the last argument 0 nothing is printed, so the expected text holds a single size line,
    // joined to the fragment before it.
    find_cache_sizes(0, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Intel code path, L1 data cache 32Kb (detected), L2 cache 2048Kb (detected).\n\n");
}

TEST(host_tuning_os_test, affinity_binds_to_one_processor_in_range) {
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    int cpu = -1;
    // Looks for the lowest processor this process may use, since a container or a CPU set can
    // exclude processor 0. Only 0 to 31 are tried, the range set_affinity accepts.
    for (int i = 0; i <= 31 && cpu < 0; i++)
        if (CPU_ISSET(i, &original)) cpu = i;
    if (cpu < 0) GTEST_SKIP() << "no processor below 32 available";
    // Numbers outside 0 to 31 must leave the mask as it was, including 32, the first one past the
    // end.
    for (int32_t ignored : {32, -1, 1000})
        set_affinity(ignored);
    cpu_set_t now;
    ASSERT_EQ(sched_getaffinity(0, sizeof now, &now), 0);
    EXPECT_TRUE(CPU_EQUAL(&now, &original));
    set_affinity(cpu);
    ASSERT_EQ(sched_getaffinity(0, sizeof now, &now), 0);
    EXPECT_EQ(CPU_COUNT(&now), 1);
    EXPECT_TRUE(CPU_ISSET(cpu, &now));
    // The binding applies to the test process itself, so without this later tests would stay on
    // one processor.
    sched_setaffinity(0, sizeof original, &original);
}

// Runs set_priority(level) in a child (a lowered priority cannot be undone)
// and returns the child's nice value and whether it runs SCHED_IDLE.
std::pair<int, bool> priority_in_child(int level) {
    int pipe_fds[2];
    // -100 lies outside the nice range of -20 to 19, so a failure here cannot pass for a real
    // answer.
    if (pipe(pipe_fds) != 0) return {-100, false};
    pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        set_priority(level);
        int answer[2] = {getpriority(PRIO_PROCESS, 0), sched_getscheduler(0) == SCHED_IDLE};
        ssize_t written = write(pipe_fds[1], answer, sizeof answer);
        // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent,
        // which would otherwise print their text a second time.
        _exit(written == sizeof answer ? 0 : 1);
    }
    // The parent's copy of the write end must go before the read. While it is open, a child that
    // dies without answering would leave the read waiting forever.
    close(pipe_fds[1]);
    int answer[2] = {-100, 0};
    ssize_t got = read(pipe_fds[0], answer, sizeof answer);
    close(pipe_fds[0]);
    int status = 0;
    // Collects the child so that it does not remain as a zombie.
    waitpid(child, &status, 0);
    if (got != sizeof answer) return {-100, false};
    return {answer[0], answer[1] != 0};
}

TEST(host_tuning_os_test, priority_levels) {
    int start = getpriority(PRIO_PROCESS, 0);
    // Level -1 is expected to give nice 10. From a higher start that would be a raise, which the
    // system may refuse.
    if (start > 10) GTEST_SKIP() << "already running at nice " << start;
    EXPECT_EQ(priority_in_child(-1), std::make_pair(10, false));
    // Both levels end at nice 19 under SCHED_IDLE, so going below -2 changes nothing more.
    for (int level : {-2, -3})
        EXPECT_EQ(priority_in_child(level), std::make_pair(19, true)) << level;
    EXPECT_EQ(priority_in_child(0), std::make_pair(start, false));
    // Raising the priority may be refused; then the priority stays.
    for (auto [level, nice_value] : {std::pair{1, -5}, std::pair{2, -10}, std::pair{3, -10}}) {
        // Either the requested nice value or the unchanged start is accepted, because the result
        // depends on the rights of the user running the test. Levels 2 and 3 share -10.
        auto [value, idle] = priority_in_child(level);
        EXPECT_FALSE(idle);
        EXPECT_TRUE(value == nice_value || value == start) << level << " gave " << value;
    }
}

// -Z where raising the priority is not permitted: the child gives up the
// right first (no nice headroom, and as root the identity of nobody, which
// drops the capability), so the raise is refused in CI as anywhere else.
// The one warning says what was not done; the nice value stays.
TEST(host_tuning_os_test, refused_priority_raise_warns) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // Output still buffered here would otherwise reach the pipe from the child.
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        // Sends the child's standard output into the pipe, where the parent collects the warnings.
        dup2(pipe_fds[1], STDOUT_FILENO);
        struct rlimit none = {0, 0};
        setrlimit(RLIMIT_NICE, &none);
        // The group changes first, because after setuid the process no longer has the right to
        // change it. Exit status 3 keeps a failure here apart from a wrong result.
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        int start = getpriority(PRIO_PROCESS, 0);
        log_file_name = nullptr;
        status_line_length = 0;
        for (int level : {1, 2})
            set_priority(level);
        // Output to a pipe is held in a buffer, and _exit does not flush it, so the warnings would
        // be lost without this.
        fflush(stdout);
        _exit(getpriority(PRIO_PROCESS, 0) == start ? 0 : 4);
    }
    // The loop below ends when read returns 0, which happens only once every write end is closed,
    // this one included.
    close(pipe_fds[1]);
    std::string out;
    char buffer[256];
    ssize_t got;
    // The expected text is longer than the buffer and may arrive in pieces, so reading goes on
    // until the end of the pipe.
    while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(got));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // The exit status has a meaning only if the child ended normally, not by a signal, so this is
    // checked first.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3) << "could not become an unprivileged user";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the priority changed";
    // One warning per level, in the order of the calls, and nothing else on the screen.
    EXPECT_EQ(out, "WARNING: Could not raise the priority to nice -5 (Permission denied); it is "
                   "left unchanged.\n"
                   "WARNING: Could not raise the priority to nice -10 (Permission denied); it is "
                   "left unchanged.\n");
}

} // namespace
