// Bad input, end to end: the real program run on damaged or hostile
// versions of every file it reads (input sieve, known factors, checkpoint,
// work file, command-line file) and on bad numeric options.  Each case must
// end with its message and status, or be accepted as the file formats say;
// never with a crash, a hang or a silently different reading.  A run that
// fails must leave the existing output sieve, the factors file and the file
// it was given exactly as they were.
//
// One table per file kind; every row names the content (or a directory,
// an unreadable file, no file), the extra arguments, the exit status and
// the messages expected.  The sieve is tiny and the prime range 3..100, so
// every accepted run ends in a moment.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/test_util.h"

namespace {

enum class input_kind { text, directory, unreadable, missing };

// Either exit status is accepted (the file formats allow both readings).
constexpr int any_exit = -2;

struct bad_input_case {
    const char* name;
    std::string content;               // the file's bytes (input_kind::text)
    std::vector<std::string> args;     // after the table's own arguments
    int exit_status;                   // 0, 1 or any_exit
    std::vector<std::string> expected; // at least one appears in the output
    std::string forbidden = "";        // must not appear ("" = nothing)
    input_kind kind = input_kind::text;
    const char* target = nullptr; // file name, when not the table's
};

// The file a table is about and the arguments every row of it starts with.
struct bad_input_table {
    const char* target; // null: the row names its own file
    std::vector<std::string> args;
};

// 24 terms n*2^n+-1, 1000 <= n <= 1011; 16 of them have a factor below 100.
std::string good_sieve() {
    std::string text = "ABC $a*2^$a$b\n";
    for (int n = 1000; n < 1012; n++)
        text += std::to_string(n) + " +1\n" + std::to_string(n) + " -1\n";
    return text;
}

const std::string megabyte(1 << 20, 'x');
const std::string megabyte_digits(1 << 20, '1');
const std::string megabyte_blanks(1 << 20, ' ');
const std::string output_sentinel = "ABC $a*2^$a+1 // Sieved to 7 with an earlier run\n1000\n";
const std::string factors_sentinel = "5 | 1003*2^1003+1\n";

std::string with_nul(const std::string& before, const std::string& after) {
    return before + std::string(1, '\0') + after;
}

// Runs one row in a fresh directory holding the good sieve, an empty work
// file, an existing output sieve and an existing factors file.
void run_case(const bad_input_table& table, const bad_input_case& row) {
    bool unreadable = row.kind == input_kind::unreadable;
    // As root the program is run without the capabilities that pass over
    // file permissions, so chmod 000 stops it as it stops any user.
    if (unreadable && !enforce_file_permissions())
        GTEST_SKIP() << "file permissions cannot be made to bind root here (no CAP_SETPCAP)";

    std::string dir = make_temp_dir();
    write_file(dir + "/sieve.txt", good_sieve());
    write_file(dir + "/work.txt", "");
    write_file(dir + "/out.txt", output_sentinel);
    write_file(dir + "/factors.txt", factors_sentinel);
    const char* target = row.target ? row.target : table.target;
    std::string target_path = target ? dir + "/" + target : "";
    if (target) {
        std::remove(target_path.c_str());
        if (row.kind == input_kind::text || unreadable) write_file(target_path, row.content);
        if (unreadable) chmod(target_path.c_str(), 0);
        if (row.kind == input_kind::directory) mkdir(target_path.c_str(), 0755);
    }

    std::vector<std::string> args = table.args;
    args.insert(args.end(), row.args.begin(), row.args.end());
    run_result result = run_program(dir, args, 60);
    std::string output = result.out + result.err;

    EXPECT_EQ(result.term_signal, 0) << "ended by a signal (killed after 60 s when hanging)\n"
                                     << output;
    if (row.exit_status == any_exit) {
        EXPECT_TRUE(result.exit_status == 0 || result.exit_status == 1) << output;
    } else {
        EXPECT_EQ(result.exit_status, row.exit_status) << output;
    }
    bool found = false;
    for (const std::string& text : row.expected)
        found = found || output.find(text) != std::string::npos;
    EXPECT_TRUE(found) << "expected \"" << row.expected.front() << "\""
                       << (row.expected.size() > 1 ? " (or another)" : "") << " in:\n"
                       << output;
    if (!row.forbidden.empty()) {
        EXPECT_EQ(output.find(row.forbidden), std::string::npos)
            << "unexpected \"" << row.forbidden << "\" in:\n"
            << output;
    }
    if (result.exit_status != 0) {
        EXPECT_EQ(read_file(dir + "/out.txt"), output_sentinel)
            << "a failing run changed the output sieve";
        EXPECT_EQ(read_file(dir + "/factors.txt"), factors_sentinel)
            << "a failing run changed the factors file";
        if (target && row.kind == input_kind::text) {
            EXPECT_EQ(read_file(target_path), row.content)
                << "a failing run changed `" << target << "'";
        }
    }
    if (unreadable) {
        chmod(target_path.c_str(), 0644);
        end_file_permissions();
    }
    remove_temp_dir(dir);
}

std::string row_name(const testing::TestParamInfo<bad_input_case>& info) {
    return info.param.name;
}

// Failure messages name the row instead of dumping its bytes.
void PrintTo(const bad_input_case& row, std::ostream* os) {
    *os << row.name;
}

// ---- Input sieve file (-i) -------------------------------------------------------

const bad_input_table sieve_table{
    "sieve.txt", {"-i", "sieve.txt", "-o", "out.txt", "-q", "-p", "3", "-P", "100"}};

std::vector<bad_input_case> sieve_cases() {
    const std::string good = good_sieve();
    const std::string header_error = "Invalid ABC header in input file `sieve.txt'.";
    return {
        {"garbage", "hello world\n1000 +1\n", {}, 1, {"ERROR: Line 1: " + header_error}},
        {"binary",
         "\x7f"
         "ELF\x02\x01\x01\xff\xfe\n",
         {},
         1,
         {header_error}},
        {"empty", "", {}, 1, {"ERROR: Line 0: " + header_error}},
        {"comments_only", "# a sieve\n\n   # more\n", {}, 1, {"ERROR: Line 3: " + header_error}},
        {"header_cut", "ABC $a*2^$a", {}, 1, {"ERROR: Line 1: " + header_error}},
        {"last_line_without_newline",
         good + "1012 +1",
         {},
         0,
         {"Read 25 terms n*2^n+/-1 from ABC file `sieve.txt'."}},
        {"last_line_cut_in_sign",
         good + "1012 +",
         {},
         1,
         {"ERROR: Line 26: Malformed line in input file `sieve.txt'."}},
        {"last_line_cut_to_exponent",
         good + "1012",
         {},
         1,
         {"ERROR: Line 26: Malformed line in input file `sieve.txt'."}},
        {"megabyte_of_digits",
         "ABC $a*2^$a$b\n" + megabyte_digits + "\n" + good.substr(14),
         {},
         1,
         {"ERROR: Line 2: Malformed line in input file `sieve.txt'."}},
        {"megabyte_of_blanks_after_a_term",
         "ABC $a*2^$a$b\n1012 +1" + megabyte_blanks + "\n" + good.substr(14),
         {},
         0,
         {"Read 25 terms"}},
        // A comment longer than the line buffer: its tail must not turn
        // into a term ("7 +1" begins at character 256).
        {"long_comment_tail_is_no_term",
         good + "#" + std::string(254, 'x') + "7 +1\n",
         {},
         any_exit,
         {"Read 24 terms", "Malformed line in input file `sieve.txt'."},
         "Read 25 terms"},
        // NUL bytes are damage (a file cut by a crash may end in them): a
        // line they hide must not be dropped without a word.
        {"nul_bytes_hide_a_term",
         good + with_nul("", "1012 +1\n"),
         {},
         1,
         {"in input file `sieve.txt'."}},
        {"exponent_past_32_bits",
         good + "4294967296 +1\n",
         {},
         1,
         {"ERROR: Line 26: Malformed line in input file `sieve.txt'."}},
        {"largest_exponent", good + "4294967295 +1\n", {}, 0, {"Read 25 terms"}},
        {"negative_exponent",
         good + "-1012 +1\n",
         {},
         1,
         {"ERROR: Line 26: Malformed line in input file `sieve.txt'."}},
        {"sign_past_32_bits",
         good + "1012 +4294967297\n",
         {},
         1,
         {"ERROR: Line 26: Malformed line in input file `sieve.txt'."}},
        {"sign_not_unit",
         good + "1012 -2\n",
         {},
         1,
         {"ERROR: Line 26: |c| != 1 in n*b^n+c in input file `sieve.txt'."}},
        {"base_past_32_bits",
         "ABC $a*4294967298^$a$b\n1000 +1\n",
         {},
         1,
         {"ERROR: Line 1: " + header_error}},
        {"base_one",
         "ABC $a*1^$a$b\n1000 +1\n",
         {},
         1,
         {"ERROR: Line 1: b too small in n*b^n+c in input file `sieve.txt'."}},
        {"sieved_to_past_64_bits",
         "ABC $a*2^$a$b // Sieved to 18446744073709551616\n" + good.substr(14),
         {},
         0,
         {"Read 24 terms"}},
        {"form_a_mismatched_base",
         "ABC $a*$b^$a$c\n1000 2 +1\n1001 3 +1\n",
         {},
         1,
         {"ERROR: Line 3: mismatched b in n*b^n+c in input file `sieve.txt'."}},
        {"duplicate_term",
         good + "1000 +1\n",
         {},
         1,
         {"ERROR: Duplicate term in input: 1000*2^1000+1"}},
        // One exponent far beyond the others: with -d 1 no dummies, so the
        // powers table would need (gmax + 4) * 8 bytes, gmax = 4e9 - 1011 - 1;
        // without -d about ten thousand dummies, which a warning names.
        {"lone_far_exponent_with_d_1",
         good + "4000000000 +1\n",
         {"-d", "1"},
         1,
         {"ERROR: Failed to allocate " + std::to_string((4000000000ull - 1011 - 1 + 4) * 8 / 1024) +
          " Kb for powers table.\n"}},
        {"lone_far_exponent_adds_dummies",
         good + "40000000 +1\n",
         {"-l", "32"},
         0,
         {"WARNING: Added 9765 dummy terms to fill gaps greater than 4096 between exponents, "
          "more than 16 for each of the 25 terms: every prime walks them all.\n"}},
        {"directory", "", {}, 1, {"input file `sieve.txt'."}, "", input_kind::directory},
        {"unreadable",
         good,
         {},
         1,
         {"ERROR: Failed to open input file `sieve.txt'."},
         "",
         input_kind::unreadable},
        {"missing",
         "",
         {},
         1,
         {"ERROR: Failed to open input file `sieve.txt'."},
         "",
         input_kind::missing},
    };
}

class sieve_file : public testing::TestWithParam<bad_input_case> {};
TEST_P(sieve_file, ends_as_documented) {
    run_case(sieve_table, GetParam());
}
INSTANTIATE_TEST_SUITE_P(bad_input, sieve_file, testing::ValuesIn(sieve_cases()), row_name);

// ---- Known-factors file (-k) --------------------------------------------------------

const bad_input_table known_table{
    "known.txt",
    {"-i", "sieve.txt", "-o", "out.txt", "-q", "-k", "known.txt", "-p", "3", "-P", "100"}};

std::vector<bad_input_case> known_cases() {
    const std::string none = "Removed 0 terms with factors in `known.txt'.";
    const std::string one = "Removed 1 term with factors in `known.txt'.";
    const std::string factor = "149 | 1003*2^1003-1"; // 149 is above the range: only -k removes it
    return {
        {"garbage", "garbage\n", {}, 0, {"WARNING: Ignoring unparsed line: garbage"}},
        {"true_factor", factor + "\n", {}, 0, {one}},
        {"true_factor_multisieve_form", "(1007*2^1007+1)%1009\n", {}, 0, {one}},
        {"last_line_without_newline", factor, {}, 0, {one}},
        {"last_line_cut_in_sign",
         "149 | 1003*2^1003-",
         {},
         0,
         {"WARNING: Ignoring unparsed line: 149 | 1003*2^1003-"}},
        {"last_line_cut_in_exponent",
         "149 | 1003*2^100",
         {},
         0,
         {"WARNING: Ignoring unparsed line: 149 | 1003*2^100"}},
        {"last_line_cut_in_prime",
         "14 | 1003*2^1003-1",
         {},
         1,
         {"ERROR: Factor does not divide: 14 | 1003*2^1003-1"}},
        {"false_factor",
         "7 | 1000*2^1000+1\n",
         {},
         1,
         {"ERROR: Factor does not divide: 7 | 1000*2^1000+1"}},
        {"false_factor_after_true_one",
         factor + "\n7 | 1000*2^1000+1\n",
         {},
         1,
         {"ERROR: Factor does not divide"}},
        {"megabyte_of_blanks_after_a_factor", factor + megabyte_blanks + "\n", {}, 0, {one}},
        {"megabyte_of_garbage", megabyte + "\n", {}, 0, {none}},
        {"nul_bytes_after_a_factor", with_nul(factor, "junk\n"), {}, 0, {one}},
        // A line that a NUL byte hides keeps its term in the sieve: harmless.
        {"nul_bytes_hide_a_factor", with_nul("", factor + "\n"), {}, any_exit, {none, "known.txt"}},
        {"prime_past_32_bits",
         "4294967311 | 1003*2^1003-1\n",
         {},
         1,
         {"ERROR: Factor does not divide: 4294967311 | 1003*2^1003-1"}},
        {"prime_past_verification_range",
         "4611686018427387905 | 1003*2^1003-1\n",
         {},
         0,
         {"WARNING: Cannot check out of range factor: 4611686018427387905 | 1003*2^1003-1"}},
        {"prime_past_64_bits",
         "18446744073709551616 | 1003*2^1003-1\n",
         {},
         0,
         {"WARNING: Ignoring unparsed line: 18446744073709551616"},
         "Removed 1 term"},
        {"exponent_past_32_bits",
         "(4294967296*2^4294967296-1)%3\n",
         {},
         0,
         {"WARNING: Ignoring unparsed line"}},
        {"negative_prime",
         "-149 | 1003*2^1003-1\n",
         {},
         0,
         {"WARNING: Ignoring unparsed line: -149"},
         "Removed 1 term"},
        {"negative_exponent",
         "(1003*2^-1003-1)%149\n",
         {},
         0,
         {"WARNING: Ignoring unparsed line"},
         "Removed 1 term"},
        {"directory",
         "",
         {},
         1,
         {"ERROR: While reading factors from `known.txt'"},
         "",
         input_kind::directory},
        {"unreadable",
         factor + "\n",
         {},
         1,
         {"ERROR: Failed to open input file `known.txt'."},
         "",
         input_kind::unreadable},
        {"missing",
         "",
         {},
         1,
         {"ERROR: Failed to open input file `known.txt'."},
         "",
         input_kind::missing},
    };
}

class known_factors_file : public testing::TestWithParam<bad_input_case> {};
TEST_P(known_factors_file, ends_as_documented) {
    run_case(known_table, GetParam());
}
INSTANTIATE_TEST_SUITE_P(bad_input, known_factors_file, testing::ValuesIn(known_cases()), row_name);

// ---- Checkpoint file (-c) -------------------------------------------------------------

const bad_input_table checkpoint_table{
    "ck.txt", {"-i", "sieve.txt", "-o", "out.txt", "-q", "-c", "ck.txt", "-p", "3", "-P", "100"}};

std::vector<bad_input_case> checkpoint_cases() {
    const std::string unreadable = "ERROR: Cannot read checkpoint from `ck.txt'.";
    const std::string resume_50 = "Resuming from checkpoint pmin=50 in `ck.txt'.";
    const std::string full =
        "pmin=50,factor_count=2,cpu_secs=1.000,frac_done=0.500000,elapsed_secs=2.000";
    return {
        {"garbage", "garbage\n", {}, 1, {unreadable}},
        {"binary", "\x01\x02\xff\xfe", {}, 1, {unreadable}},
        {"empty", "", {}, 1, {unreadable}},
        {"line_without_newline", full, {}, 0, {resume_50}},
        {"cut_after_key", "pmin=", {}, 1, {unreadable}},
        {"cut_in_prime", "pmin=5", {}, 0, {"Resuming from checkpoint pmin=5 in `ck.txt'."}},
        {"cut_in_later_field", "pmin=50,factor_count=2,cpu_se", {}, 0, {resume_50}},
        {"megabyte_number_in_later_field",
         "pmin=50,factor_count=2,cpu_secs=" + megabyte_digits,
         {},
         0,
         {resume_50}},
        {"megabyte_of_garbage", megabyte, {}, 1, {unreadable}},
        {"nul_byte_first", with_nul("", full + "\n"), {}, 1, {unreadable}},
        {"nul_byte_after_prime", with_nul("pmin=50", "junk\n"), {}, 0, {resume_50}},
        {"prime_past_32_bits", "pmin=4294967296\n", {}, 0, {"Read 24 terms"}, "Resuming"},
        {"prime_past_64_bits", "pmin=18446744073709551616\n", {}, 1, {unreadable}},
        {"count_past_32_bits", "pmin=50,factor_count=4294967296\n", {}, 0, {resume_50}},
        {"negative_prime", "pmin=-50\n", {}, 1, {unreadable}},
        {"prime_at_range_start", "pmin=3\n", {}, 0, {"Read 24 terms"}, "Resuming"},
        {"prime_at_range_end", "pmin=100\n", {}, 0, {"Read 24 terms"}, "Resuming"},
        {"directory", "", {}, 1, {unreadable}, "", input_kind::directory},
        // A checkpoint that cannot be opened counts as none.
        {"unreadable", full + "\n", {}, 0, {"Read 24 terms"}, "Resuming", input_kind::unreadable},
        {"missing", "", {}, 0, {"Read 24 terms"}, "Resuming", input_kind::missing},
    };
}

class checkpoint_file : public testing::TestWithParam<bad_input_case> {};
TEST_P(checkpoint_file, ends_as_documented) {
    run_case(checkpoint_table, GetParam());
}
INSTANTIATE_TEST_SUITE_P(bad_input, checkpoint_file, testing::ValuesIn(checkpoint_cases()),
                         row_name);

// ---- Work file (-w, no -P) ------------------------------------------------------------
// The one range the prime limit lets through (1 2) would sieve 10^9 primes,
// so only the lines that end the run before sieving are here.

const bad_input_table work_table{"work.txt",
                                 {"-i", "sieve.txt", "-o", "out.txt", "-q", "-w", "work.txt"}};

std::vector<bad_input_case> work_cases() {
    const std::string malformed = "ERROR: Malformed first line in `work.txt'.";
    const std::string no_work = "No more work in `work.txt'.";
    const std::string range = "ERROR: Sieve range P0 <= p <= P1 must be in 2 < P0 < P1 < 2^31.";
    return {
        {"garbage", "abc\n1 2\n", {}, 1, {malformed}},
        {"binary", "\xff\xfe\x01\n", {}, 1, {malformed}},
        {"empty", "", {}, 0, {no_work}},
        {"blank_lines", "\n \n\t\n", {}, 0, {no_work}},
        {"one_number_without_newline", "1", {}, 1, {malformed}},
        {"cut_after_separator", "1 ", {}, 1, {malformed}},
        {"cut_in_second_number", "1 1", {}, 1, {"ERROR: Bad range 1,1 in `work.txt'."}},
        {"reversed", "2 1\n", {}, 1, {"ERROR: Bad range 2,1 in `work.txt'."}},
        {"zero_start", "0 2\n", {}, 1, {range}},
        {"end_past_32_bits", "1 4294967296\n", {}, 1, {range}},
        {"end_too_high",
         "1 18446744074\n",
         {},
         1,
         {"ERROR: Range end 18446744074 too high in `work.txt'."}},
        {"end_past_64_bits", "1 18446744073709551616\n", {}, 1, {malformed, "ERROR: Range end"}},
        {"negative_start", "-1 2\n", {}, 1, {malformed, "ERROR: Bad range"}},
        {"megabyte_of_digits", megabyte_digits + " 2\n", {}, 1, {malformed, "ERROR: Range end"}},
        {"megabyte_after_the_range",
         "2 1 " + megabyte + "\n",
         {},
         1,
         {"ERROR: Bad range 2,1 in `work.txt'."}},
        // A NUL byte before the numbers must not pass for an empty file.
        {"nul_byte_before_range",
         with_nul("", "1 2\n"),
         {},
         1,
         {malformed, "ERROR: Error while reading `work.txt'."}},
        {"nul_byte_between_numbers", with_nul("1", " 2\n"), {}, 1, {malformed}},
        {"directory",
         "",
         {},
         1,
         {"ERROR: Error while reading `work.txt'."},
         "",
         input_kind::directory},
        {"unreadable",
         "2 1\n",
         {},
         1,
         {"ERROR: Failed to open input file `work.txt'."},
         "",
         input_kind::unreadable},
        {"missing",
         "",
         {},
         1,
         {"ERROR: Failed to open input file `work.txt'."},
         "",
         input_kind::missing},
    };
}

class work_file : public testing::TestWithParam<bad_input_case> {};
TEST_P(work_file, ends_as_documented) {
    run_case(work_table, GetParam());
}
INSTANTIATE_TEST_SUITE_P(bad_input, work_file, testing::ValuesIn(work_cases()), row_name);

// ---- Command-line file (no arguments at all) --------------------------------------------
// Without a usable first line the program runs with its defaults: sieve.txt,
// then the empty work.txt, so "No more work".

const bad_input_table command_line_table{"kelvadra-command-line.txt", {}};

// Words after the first among the 1022 characters of line that are read.
std::string read_words_message(const std::string& line) {
    std::string head = line.substr(0, 1022);
    int words = 0;
    bool in_word = false;
    for (char c : head) {
        bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (!blank && !in_word) words++;
        in_word = !blank;
    }
    return "(Read " + std::to_string(words - 1) +
           " command line arguments from file `kelvadra-command-line.txt').";
}

std::vector<bad_input_case> command_line_cases() {
    const std::string no_work = "No more work in `work.txt'.";
    const std::string run = "kelvadra -o out.txt -q -p 3 -P 100";
    std::string long_line = run;
    while (long_line.size() < (1u << 20))
        long_line += " -v";
    return {
        {"garbage", "garbage words here\n", {}, 1, {"ERROR: Unhandled argument words."}},
        {"empty", "", {}, 0, {no_work}, "(Read"},
        {"blank_first_line", "   \t\n" + run + "\n", {}, 0, {no_work}, "(Read"},
        {"line_without_newline", run, {}, 0, {read_words_message(run)}},
        {"cut_in_number",
         "kelvadra -o out.txt -q -p 3 -P 1",
         {},
         1,
         {"ERROR: Sieve range P0 <= p <= P1"}},
        {"cut_before_argument", "kelvadra -o out.txt -q -p 3 -P", {}, 1, {"requires an argument"}},
        {"first_word_is_an_option", "-p 3 -P 100\n", {}, 1, {"ERROR: Unhandled argument 3."}},
        {"megabyte_line", long_line + "\n", {}, 0, {read_words_message(long_line)}},
        {"crlf", run + "\r\n", {}, 0, {read_words_message(run)}},
        {"nul_byte_ends_the_words", with_nul(run, " -P 5\n"), {}, 0, {read_words_message(run)}},
        {"number_past_64_bits",
         "k -p 3 -P 18446744073709551616\n",
         {},
         1,
         {"ERROR: -P 18446744073709551616: argument is out of range."}},
        {"number_past_32_bits",
         "k -n 4294967296\n",
         {},
         1,
         {"ERROR: -n 4294967296: argument is out of range."}},
        {"negative_number", "k -N -1\n", {}, 1, {"ERROR: -N -1: argument is out of range."}},
        {"directory", "", {}, 0, {no_work}, "(Read", input_kind::directory},
        {"unreadable", run + "\n", {}, 0, {no_work}, "(Read", input_kind::unreadable},
    };
}

class command_line_file : public testing::TestWithParam<bad_input_case> {};
TEST_P(command_line_file, ends_as_documented) {
    run_case(command_line_table, GetParam());
}
INSTANTIATE_TEST_SUITE_P(bad_input, command_line_file, testing::ValuesIn(command_line_cases()),
                         row_name);

// ---- Numeric options and output files ----------------------------------------------------

const bad_input_table option_table{nullptr, {"-i", "sieve.txt", "-o", "out.txt", "-q"}};

std::vector<bad_input_case> option_cases() {
    const std::string range = "ERROR: Sieve range P0 <= p <= P1 must be in 2 < P0 < P1 < 2^31.";
    const std::vector<std::string> p100 = {"-p", "3", "-P", "100"};
    auto with_range = [&](std::vector<std::string> args) {
        args.insert(args.end(), p100.begin(), p100.end());
        return args;
    };
    return {
        {"p_trailing_garbage",
         {},
         {"-p", "12x", "-P", "100"},
         1,
         {"ERROR: -p 12x: argument is malformed."}},
        {"p_long_form_trailing_garbage",
         {},
         {"--pmin=1e9x", "-P", "100"},
         1,
         {"ERROR: --pmin 1e9x: argument is malformed."}},
        {"p_decimal_point",
         {},
         {"-p", "1.5", "-P", "100"},
         1,
         {"ERROR: -p 1.5: argument is malformed."}},
        {"p_hex_prefix_alone",
         {},
         {"-p", "0x", "-P", "100"},
         1,
         {"ERROR: -p 0x: argument is malformed."}},
        {"p_past_64_bits",
         {},
         {"-p", "18446744073709551616", "-P", "100"},
         1,
         {"ERROR: -p 18446744073709551616: argument is out of range."}},
        {"p_exponent_past_32_bits",
         {},
         {"-p", "1e4294967296", "-P", "100"},
         1,
         {"ERROR: -p 1e4294967296: argument is out of range."}},
        {"p_long_number",
         {},
         {"-p", std::string(100000, '7'), "-P", "100"},
         1,
         {"ERROR: -p 777777777777"}},
        {"p_negative", {}, {"-p", "-5", "-P", "100"}, 1, {range}},
        {"P_exponent_past_64_bits",
         {},
         {"-p", "3", "-P", "2e19"},
         1,
         {"ERROR: -P 2e19: argument is out of range."}},
        {"P_largest_64_bit", {}, {"-p", "3", "-P", "18446744073709551615"}, 1, {range}},
        {"P_past_31_bits", {}, {"-p", "3", "-P", "2147483648"}, 1, {range}},
        {"n_past_32_bits",
         {},
         with_range({"-n", "4294967296"}),
         1,
         {"ERROR: -n 4294967296: argument is out of range."}},
        {"N_exponent_past_32_bits",
         {},
         with_range({"-N", "43e8"}),
         1,
         {"ERROR: -N 43e8: argument is out of range."}},
        {"n_negative",
         {},
         with_range({"-n", "-1"}),
         1,
         {"ERROR: -n -1: argument is out of range."}},
        {"n_not_below_N",
         {},
         with_range({"-n", "5", "-N", "5"}),
         1,
         {"ERROR: -n --nmin N0 and -N --nmax N1 must satisfy N0 < N1."}},
        {"b_one", {}, with_range({"-b", "1"}), 1, {"ERROR: -b 1: argument is out of range."}},
        {"b_text", {}, with_range({"-b", "abc"}), 1, {"ERROR: -b abc: argument is out of range."}},
        // A base too large for 32 bits reads as 4294967295: no term of the
        // base-2 sieve is taken.
        {"b_past_32_bits", {}, with_range({"-b", "4294967298"}), 1, {"ERROR: Empty sieve."}},
        {"missing_argument", {}, {"-P", "100", "-p"}, 1, {"requires an argument"}},
        {"unknown_option", {}, with_range({"--bogus"}), 1, {"--bogus"}},
        {"operand", {}, with_range({"stray"}), 1, {"ERROR: Unhandled argument stray."}},
        // Plain arguments have no error check.
        {"s_d_A_past_32_bits",
         {},
         with_range({"-s", "99999999999", "-d", "99999999999", "-A", "99999999999"}),
         0,
         {"Wrote 8 terms"}},
        // The factors file cannot be opened for the first factor: fatal, and
        // nothing is saved after it.
        {"factors_file_is_a_directory",
         {},
         with_range({"-f", "factors.d"}),
         1,
         {"ERROR: Failed to open output file `factors.d'."},
         "",
         input_kind::directory,
         "factors.d"},
    };
}

class numeric_option : public testing::TestWithParam<bad_input_case> {};
TEST_P(numeric_option, ends_as_documented) {
    run_case(option_table, GetParam());
}
INSTANTIATE_TEST_SUITE_P(bad_input, numeric_option, testing::ValuesIn(option_cases()), row_name);

} // namespace
