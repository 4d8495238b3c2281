// Option loop of the command line: the option table, the C library's
// long-option parser over it, and the conversions of the numeric, plain
// unsigned and signed arguments into the settings.
//
// Numeric arguments (-p -P -n -N -t) are unsigned numbers with automatic base
// and an optional decimal exponent (1e9, 25e8); their errors name the option
// as it was written.  Plain arguments (-b -d -l -L -s) are converted
// without error checks, as 32-bit values in both builds; an -A argument
// that is not a number is not taken as processor 0 but warned about.  The
// options that choose a code path come from the build's code path records,
// in the table's order, where the code-path switches sit among the long
// options.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <getopt.h>

#include "engine/engine.h"
#include "run/settings.h"
#include "support/support.h"

namespace {

const char short_options[] = "Bk:mRp:P:i:o:n:N:b:CWf:w:c:u:s:d:l:L:zZA:t:qvh";

// Internal codes of the long-only options: below every letter of the
// short-option string, so no short form reaches them.  The option of code
// path record i has the code first_code_path_option + i.
enum { prefetch_option = 1, no_prefetch_option = 2, first_code_path_option = 8 };

// The options before and after the code-path switches.
const struct option leading_options[] = {
    {"pmin", required_argument, nullptr, 'p'},       {"pmax", required_argument, nullptr, 'P'},
    {"input", required_argument, nullptr, 'i'},      {"output", required_argument, nullptr, 'o'},
    {"nmin", required_argument, nullptr, 'n'},       {"nmax", required_argument, nullptr, 'N'},
    {"base", required_argument, nullptr, 'b'},       {"cullen", no_argument, nullptr, 'C'},
    {"woodall", no_argument, nullptr, 'W'},          {"begin", no_argument, nullptr, 'B'},
    {"factors", required_argument, nullptr, 'f'},    {"work", required_argument, nullptr, 'w'},
    {"checkpoint", required_argument, nullptr, 'c'}, {"uid", required_argument, nullptr, 'u'},
    {"save", required_argument, nullptr, 's'},       {"known", required_argument, nullptr, 'k'},
    {"dummy", required_argument, nullptr, 'd'},      {"multisieve", no_argument, nullptr, 'm'},
    {"report-primes", no_argument, nullptr, 'R'},    {"L1-cache", required_argument, nullptr, 'l'},
    {"L2-cache", required_argument, nullptr, 'L'},
};
const struct option trailing_options[] = {
    {"prefetch", no_argument, nullptr, prefetch_option},
    {"no-prefetch", no_argument, nullptr, no_prefetch_option},
    {"lower-priority", no_argument, nullptr, 'z'},
    {"raise-priority", no_argument, nullptr, 'Z'},
    {"affinity", required_argument, nullptr, 'A'},
    {"threads", required_argument, nullptr, 't'},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
};

constexpr uint32_t leading_count = sizeof leading_options / sizeof leading_options[0];
constexpr uint32_t trailing_count = sizeof trailing_options / sizeof trailing_options[0];
// Room for the code-path switches of any build, and the terminating entry.
constexpr uint32_t most_code_paths = 8;
struct option long_options[leading_count + most_code_paths + trailing_count + 1];

// Fills long_options: the leading options, one switch per code path
// record, the trailing options and the terminating zero entry.
void build_long_options() {
    uint32_t n = 0;
    for (const struct option& o : leading_options)
        long_options[n++] = o;
    for (uint32_t i = 0; i < code_path_count && i < most_code_paths; i++)
        long_options[n++] = {code_paths[i]->option_name, no_argument, nullptr,
                             first_code_path_option + static_cast<int>(i)};
    for (const struct option& o : trailing_options)
        long_options[n++] = o;
    long_options[n] = {nullptr, 0, nullptr, 0};
}

// The option being handled: its parser value, the index of its long name
// when it was written by that name (else -1), and its argument text.
int current_option = 0;
int current_long_index = -1;
const char* current_argument = nullptr;

// Unsigned 32-bit conversion with automatic base, the same in both builds:
// leading white space and one sign as strtoull takes them, a minus sign
// negating modulo 2^32, a magnitude above 4294967295 reported as overflow
// (the value then reads 4294967295).  *end is left after the number.
uint32_t convert_u32(const char* text, char** end, bool* overflow) {
    errno = 0;
    unsigned long long value = std::strtoull(text, end, 0);
    *overflow = false;
    if (errno == ERANGE) {
        *overflow = true;
        return 4294967295u;
    }
    const char* c = text;
    while (*c == ' ' || (*c >= '\t' && *c <= '\r'))
        c++;
    unsigned long long magnitude = (*c == '-') ? 0ull - value : value;
    if (magnitude > 4294967295ull) {
        *overflow = true;
        return 4294967295u;
    }
    return (*c == '-') ? 0u - static_cast<uint32_t>(magnitude) : static_cast<uint32_t>(magnitude);
}

// Plain unsigned argument: no error check; text that is not a number reads
// as 0, trailing text is ignored, a value too large reads as 4294967295.
uint32_t plain_unsigned_argument() {
    char* end;
    bool overflow;
    return convert_u32(current_argument, &end, &overflow);
}

// Signed 32-bit argument with automatic base, clamped.  False when the text
// is not a number as a whole (nothing read, or text after it).
bool signed_argument(int32_t* out) {
    char* end;
    errno = 0;
    long long value = std::strtoll(current_argument, &end, 0);
    if (end == current_argument || *end != '\0') return false;
    *out = value > INT32_MAX   ? INT32_MAX
           : value < INT32_MIN ? INT32_MIN
                               : static_cast<int32_t>(value);
    return true;
}

} // namespace

// Fatal error about the current option's argument, naming the option as it
// was written (long name or letter).  Never returns.
void argument_error(const char* reason) {
    const char* text = current_argument ? current_argument : "";
    if (current_long_index >= 0)
        fatal("--%s %s: argument %s.", long_options[current_long_index].name, text, reason);
    fatal("-%c %s: argument %s.", current_option, text, reason);
}

// The current option's argument as an unsigned number not above limit:
// automatic base, then an optional exponent e/E multiplying by 10 that many
// times.  Overflow or a result above limit is "is out of range", any other
// trailing text "is malformed".
uint64_t parse_numeric_argument(uint64_t limit) {
    const char* text = current_argument ? current_argument : "";
    char* end;
    errno = 0;
    unsigned long long value = std::strtoull(text, &end, 0);
    if (errno == ERANGE || value > limit) argument_error("is out of range");
    if (*end == '\0') return value;
    if (*end != 'e' && *end != 'E') argument_error("is malformed");

    char* exponent_end;
    bool overflow;
    uint32_t exponent = convert_u32(end + 1, &exponent_end, &overflow);
    if (overflow) argument_error("is out of range");
    if (*exponent_end != '\0') argument_error("is malformed");
    // A value of 0 stays 0 however large the exponent.
    for (uint32_t i = 0; i < exponent && value != 0; i++) {
        if (value > limit / 10) argument_error("is out of range");
        value *= 10;
    }
    return value;
}

// Fills the settings from the options, in the order given.  Ends the process
// with status 1 when the parser rejects an option (its message is on the
// error stream), through fatal on a bad numeric or base argument.  Leaves the
// index of the first operand in settings.first_operand.  Can run more than
// once in a process: the parser is reinitialised first.
void parse_options(int argc, char** argv) {
    build_long_options();
    optind = 0; // glibc: 0 also resets the parser's internal state
    for (;;) {
        int long_index = -1;
        int option = getopt_long(argc, argv, short_options, long_options, &long_index);
        if (option == -1) break;
        current_option = option;
        current_long_index = long_index;
        current_argument = optarg;
        switch (option) {
        case 'p':
            settings.pmin = parse_numeric_argument(18446744073709551615ull);
            break;
        case 'P':
            settings.pmax = parse_numeric_argument(18446744073709551615ull);
            break;
        case 'n':
            settings.nmin = static_cast<uint32_t>(parse_numeric_argument(4294967295ull));
            break;
        case 'N':
            settings.nmax = static_cast<uint32_t>(parse_numeric_argument(4294967295ull));
            break;
        case 'b':
            settings.base = plain_unsigned_argument();
            if (settings.base < 2) argument_error("is out of range");
            break;
        case 'i':
            settings.input_file = optarg;
            break;
        case 'o':
            settings.output_file = optarg;
            break;
        case 'f':
            settings.factors_file = optarg;
            break;
        case 'w':
            settings.work_file = optarg;
            break;
        case 'c':
            settings.checkpoint_file = optarg;
            break;
        case 'u':
            settings.uid = optarg;
            break;
        case 'k':
            settings.known_file = optarg;
            break;
        case 's':
            // In 64 bits: an interval of any 32-bit count of minutes stays
            // that long (-s -1 reads as 4294967295 minutes: never).
            settings.save_interval = uint64_t{plain_unsigned_argument()} * 60u;
            break;
        case 'd':
            settings.dummy_limit = plain_unsigned_argument();
            break;
        case 'l':
            settings.l1_option = plain_unsigned_argument();
            break;
        case 'L':
            settings.l2_option = plain_unsigned_argument();
            break;
        case 'C':
            settings.cullen = 1;
            break;
        case 'W':
            settings.woodall = 1;
            break;
        case 'B':
            settings.begin = 1;
            break;
        case 'm':
            settings.multisieve = 1;
            break;
        case 'R':
            settings.report_primes = 1;
            break;
        case prefetch_option:
            settings.prefetch_choice = prefetch_always;
            break;
        case no_prefetch_option:
            settings.prefetch_choice = prefetch_never;
            break;
        case 'z':
            settings.priority_level--;
            break;
        case 'Z':
            settings.priority_level++;
            break;
        case 'A': {
            int32_t cpu;
            if (signed_argument(&cpu))
                set_affinity(cpu);
            else
                warn("-A %s: not a processor number; the affinity is left unchanged.",
                     current_argument);
            break;
        }
        case 't':
            settings.threads = static_cast<uint32_t>(parse_numeric_argument(max_sieve_threads));
            break;
        case 'q':
            settings.quiet++;
            break;
        case 'v':
            settings.verbose++;
            break;
        case 'h':
            settings.help = 1;
            break;
        default:
            if (option >= first_code_path_option &&
                option < first_code_path_option + static_cast<int>(code_path_count)) {
                settings.code_path = code_paths[option - first_code_path_option]->number;
                break;
            }
            // The parser's error value, or anything else it returns.
            fatal_exit(1);
            std::exit(1);
        }
    }
    settings.first_operand = optind;
}
