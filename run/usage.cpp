// Usage text of -h: one row per option, in the order of the option table,
// with the fixed defaults (not the values in force) and the program's fixed
// name.  The code-path rows are those of the build's code path records.
#include <cstdio>

#include "engine/engine.h"
#include "run/settings.h"

namespace {

// A row without its own line break: printed with one added.
void usage_row(const char* text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
}

} // namespace

// Prints the usage text on standard output, followed by one empty line.
void print_usage() {
    std::printf("Usage: %s [OPTION ...]\n", "kelvadra");
    usage_row(" -p --pmin P0");
    usage_row(" -P --pmax P1          Sieve for factors p in the range P0 <= p <= P1");
    std::printf(" -i --input FILE       Read sieve from ABC format FILE (default `%s').\n",
                "sieve.txt");
    usage_row(" -o --output FILE      Write sieve to ABC format FILE.");
    usage_row(" -n --nmin N0");
    usage_row(" -N --nmax N1          Restrict sieve to terms n*b^n+/-1 where N0 <= n <= N1.");
    usage_row(" -b --base B           Restrict sieve to base B terms.");
    usage_row(" -C --cullen           Restrict sieve to Cullen terms n*b^n+1.");
    usage_row(" -W --woodall          Restrict sieve to Woodall terms n*b^n-1.");
    usage_row(" -B --begin            Begin a new sieve. Use -b -n -N -C -W to select.");
    std::printf(" -f --factors FILE     Append new factors to FILE (default `%s.%s').\n", "factors",
                "txt");
    std::printf(" -w --work FILE        Read sieve ranges from FILE (default `%s.%s').\n", "work",
                "txt");
    std::printf(" -c --checkpoint FILE  Write checkpoints to FILE (default `%s.%s').\n",
                "checkpoint", "txt");
    usage_row(" -u --uid STR          Append -STR to base of default per-process file names.");
    std::printf(" -s --save TIME        Save output/checkpoint every TIME minutes (default %u).\n",
                60u);
    usage_row(" -k --known FILE       Remove known factors in FILE before starting sieve.");
    usage_row(" -d --dummy X          Add dummy terms to fill gaps > X between exponents.");
    usage_row(" -m --multisieve       Write factors and ABC files in MultiSieve format.");
    usage_row(" -R --report-primes    Report primes/sec instead of p/sec.");
    usage_row(" -l --L1-cache SIZE    Assume L1 data cache is SIZE Kb.");
    usage_row(" -L --L2-cache SIZE    Assume L2 cache is SIZE Kb.");
    for (uint32_t i = 0; i < code_path_count; i++)
        usage_row(code_paths[i]->usage_row);
    usage_row("    --prefetch         Force use of software prefetch.");
    usage_row("    --no-prefetch      Prevent use of software prefetch.");
    usage_row(" -z --lower-priority   Run at low priority. (-zz lower).");
    usage_row(" -Z --raise-priority   Run at high priority. (-ZZ higher).");
    usage_row(" -A --affinity N       Set affinity to CPU number N.");
    usage_row(" -t --threads N        Sieve with N threads (default 1).");
    usage_row(" -q --quiet            Don't print found factors.");
    usage_row(" -v --verbose          Print some extra messages. -vv prints more.");
    usage_row(" -h --help             Print this help.");
    std::fputc('\n', stdout);
}
