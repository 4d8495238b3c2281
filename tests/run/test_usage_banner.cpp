// Usage text byte for byte (for the build under test) and the banner.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "run/settings.h"
#include "support/support.h"
#include "common/test_util.h"

namespace {

// Captures what print_usage and print_banner write to standard output and compares it with literal
// text. The usage text must match in full, with the code-path options chosen by the same build
// switch as the program. The banner is checked twice, first alone with verbose off and then as the
// prefix of the verbose output, whose remaining line varies with the build and is matched by
// pattern.
const char* const expected_usage =
    "Usage: kelvadra [OPTION ...]\n"
    " -p --pmin P0\n"
    " -P --pmax P1          Sieve for factors p in the range P0 <= p <= P1\n"
    " -i --input FILE       Read sieve from ABC format FILE (default `sieve.txt').\n"
    " -o --output FILE      Write sieve to ABC format FILE.\n"
    " -n --nmin N0\n"
    " -N --nmax N1          Restrict sieve to terms n*b^n+/-1 where N0 <= n <= N1.\n"
    " -b --base B           Restrict sieve to base B terms.\n"
    " -C --cullen           Restrict sieve to Cullen terms n*b^n+1.\n"
    " -W --woodall          Restrict sieve to Woodall terms n*b^n-1.\n"
    " -B --begin            Begin a new sieve. Use -b -n -N -C -W to select.\n"
    " -f --factors FILE     Append new factors to FILE (default `factors.txt').\n"
    " -w --work FILE        Read sieve ranges from FILE (default `work.txt').\n"
    " -c --checkpoint FILE  Write checkpoints to FILE (default `checkpoint.txt').\n"
    " -u --uid STR          Append -STR to base of default per-process file names.\n"
    " -s --save TIME        Save output/checkpoint every TIME minutes (default 60).\n"
    " -k --known FILE       Remove known factors in FILE before starting sieve.\n"
    " -d --dummy X          Add dummy terms to fill gaps > X between exponents.\n"
    " -m --multisieve       Write factors and ABC files in MultiSieve format.\n"
    " -R --report-primes    Report primes/sec instead of p/sec.\n"
    " -l --L1-cache SIZE    Assume L1 data cache is SIZE Kb.\n"
    " -L --L2-cache SIZE    Assume L2 cache is SIZE Kb.\n"
#if KV_BUILD_64
    "    --intel            Process 4 terms in parallel. (Default for Intel CPUs).\n"
    "    --amd              Process 6 terms in parallel. (Default for AMD CPUs).\n"
    "    --avx2             Process 32 terms in parallel with AVX2.\n"
#else
    "    --sse2             Use SSE2 vector optimisations. (Default if supported)\n"
    "    --no-sse2          Don't use SSE2 vector optimisations.\n"
#endif
    "    --prefetch         Force use of software prefetch.\n"
    "    --no-prefetch      Prevent use of software prefetch.\n"
    " -z --lower-priority   Run at low priority. (-zz lower).\n"
    " -Z --raise-priority   Run at high priority. (-ZZ higher).\n"
    " -A --affinity N       Set affinity to CPU number N.\n"
    " -t --threads N        Sieve with N threads (default 1).\n"
    " -q --quiet            Don't print found factors.\n"
    " -v --verbose          Print some extra messages. -vv prints more.\n"
    " -h --help             Print this help.\n"
    "\n";

// Serves as the complete output when verbose is off and as the required prefix when it is on.
const char* const banner =
    "kelvadra 1.3.5 -- A sieve for Generalised Cullen/Woodall numbers n*b^n+/-1.\n"
    "Compiled with SMALL_P option for sieving 2 < p < n_max.\n";

} // namespace

TEST(usage_text, matches_byte_for_byte) {
    reset_settings();
    testing::internal::CaptureStdout();
    print_usage();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected_usage);
}

TEST(banner, two_lines_and_the_build_line_when_verbose) {
    reset_settings();
    status_line_length = 0;
    testing::internal::CaptureStdout();
    print_banner();
    // Full equality also shows that no build line appears while verbose is off.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), banner);

    settings.verbose = 1;
    testing::internal::CaptureStdout();
    print_banner();
    std::string out = testing::internal::GetCapturedStdout();
    // This must stop the test on a mismatch: substr below throws when its start lies past the end
    // of the string, and a matching prefix guarantees that out is long enough.
    ASSERT_EQ(out.compare(0, std::string(banner).size(), banner), 0) << out;
    // What is left must be exactly one line, because regex_match has to cover the whole string.
    // The day may start with a space, as __DATE__ pads days below 10, and at least one digit must
    // follow "with", where the compiler version stands.
    std::string third = out.substr(std::string(banner).size());
    // "Compiled on <Mmm dd yyyy> with <compiler and version>."
    EXPECT_TRUE(std::regex_match(third, std::regex("Compiled on [A-Z][a-z][a-z] [ 1-3][0-9] "
                                                   "[0-9]{4} with [^\n]*[0-9][^\n]*\\.\n")))
        << third;
    // These tests have no fixture to clean up after them, so verbose is switched off here for
    // whatever runs next.
    reset_settings();
}
