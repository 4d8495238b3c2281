// The scanf-style matcher against the patterns of the file formats.  Every
// text is placed so that its terminating NUL is the last byte before an
// inaccessible page: a read past the end of the text crashes the test.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <sys/mman.h>
#include <tuple>
#include <unistd.h>

#include "support/support.h"

namespace {

// Copies text to the end of a readable page followed by a guard page.
const char* guarded_copy(const char* text) {
    // One mapping serves all calls and is kept until the program ends. Each call overwrites the
    // last copy, so a returned pointer is good only until the next call.
    static char* area = nullptr;
    static size_t page = 0;
    if (area == nullptr) {
        page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* mapped =
            mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // Without the mapping or its guard page the tests could pass while reading too far, so the
        // program stops instead.
        if (mapped == MAP_FAILED) abort();
        area = static_cast<char*>(mapped);
        if (mprotect(area + page, page, PROT_NONE) != 0) abort();
    }
    size_t length = strlen(text);
    // With 4096-byte pages and the text "x", the copy starts at offset 4094 and its NUL is at
    // 4095, the last readable byte. The text and its NUL must fit in one page.
    char* copy = area + page - length - 1;
    memcpy(copy, text, length + 1);
    return copy;
}

template <typename T> void print_field(std::ostringstream& out, const T& value) {
    // A char is shown as the character itself; the unary plus in the other branch promotes small
    // integer types so that they print as numbers.
    if constexpr (std::is_same_v<T, char>)
        out << ' ' << value;
    else
        out << ' ' << +value;
}

// "count field..." with the fields assigned, in pattern order.
template <typename... T> std::string scan(const char* text, const char* pattern, T... start) {
    // The types of the start values decide which pointers scan_pattern receives, so they must
    // match the conversions of the pattern that store a value, in order.
    std::tuple<T...> values{start...};
    const char* guarded = guarded_copy(text);
    int count =
        std::apply([&](auto&... v) { return scan_pattern(guarded, pattern, &v...); }, values);
    std::ostringstream out;
    out << count;
    int index = 0;
    // The fold runs from left to right and prints just the first count fields. A count of 2 out of
    // 5 shows two values, and -1 shows none, so unassigned start values stay out of the result.
    std::apply([&](auto&... v) { ((index++ < count ? print_field(out, v) : void()), ...); },
               values);
    return out.str();
}

using scanner = std::function<std::string(const char*)>;

// %*[^0-9] needs at least one character that is not a digit. Thus "//x5" reaches the number, while
// "//1000" stops there with four fields.
const char* const abc_all_letters = "ABC $%c*$%c^$%c$%c //%*[^0-9]%I64u";
const char* const abc_fixed_base = "ABC $%c*%u^$%c%d //%*[^0-9]%I64u";
// %*[+$] skips the plus or dollar sign before the last letter, so "$a+$b" and "$a$b" both end with
// b.
const char* const abc_either_sign = "ABC $%c*%u^$%c%*[+$]%c //%*[^0-9]%I64u";
// frac_done is read but not stored, so a complete line gives 4 and not 5. It still has to be a
// number: with "x" there the scan ends at 3.
const char* const checkpoint =
    "pmin=%I64u,factor_count=%u,cpu_secs=%lf,frac_done=%*f,elapsed_secs=%lf";

struct scan_case {
    const char* name;
    // Binds one pattern to its field types, so the table needs only a text for each row.
    scanner run;
    const char* text;
    const char* expected;
};

const scanner p_abc1 = [](const char* t) {
    // A 'z' in a result would mean that a field was counted but never stored.
    return scan(t, abc_all_letters, 'z', 'z', 'z', 'z', uint64_t{0});
};
const scanner p_abc2 = [](const char* t) {
    return scan(t, abc_fixed_base, 'z', 0u, 'z', 0, uint64_t{0});
};
const scanner p_abc3 = [](const char* t) {
    return scan(t, abc_either_sign, 'z', 0u, 'z', 'z', uint64_t{0});
};
const scanner p_uud = [](const char* t) { return scan(t, "%u %u %d", 0u, 0u, 0); };
const scanner p_ud = [](const char* t) { return scan(t, "%u %d", 0u, 0); };
const scanner p_u = [](const char* t) { return scan(t, "%u", 0u); };
const scanner p_multi = [](const char* t) {
    // "%%" matches one percent sign, and %I64u follows at once. It skips white space first, so ")%
    // 73" is read like ")%73".
    return scan(t, "(%u*%u^%u%d)%%%I64u", 0u, 0u, 0u, 0, uint64_t{0});
};
const scanner p_factor = [](const char* t) {
    return scan(t, "%I64u | %u*%u^%u%d", uint64_t{0}, 0u, 0u, 0u, 0);
};
const scanner p_check = [](const char* t) {
    return scan(t, checkpoint, uint64_t{0}, 0u, 0.0, 0.0);
};
const scanner p_range = [](const char* t) {
    // At least one separator is required, so "100200" is a single number. In "100 -200" the set
    // takes the blank and the minus, and 200 is read without a sign.
    return scan(t, "%I64u%*[-,\t ]%I64u", uint64_t{0}, uint64_t{0});
};

// A count of 0 means the text differed from the pattern, and -1 that it ended before the first
// conversion: "ABD $a" gives 0, "AB" gives -1. A number too large for its field fails its
// conversion, so 4294967295 is stored by %u and 4294967296 is not. Signs are refused for unsigned
// fields only when negative: "+7" is read as 7. For %lf, "inf" is refused, and "0x10" is read as 0
// with the scan stopping at the x.
const scan_case cases[] = {
    {"abc1", p_abc1, "ABC $a*$b^$a$c //Sieved to 1000000", "5 a b a c 1000000"},
    {"abc1", p_abc1, "ABC $a*$b^$a$c // 77\n", "5 a b a c 77"},
    {"abc1", p_abc1, "ABC $a*$b^$a$c", "4 a b a c"},
    {"abc1", p_abc1, "ABC   $a*$b^$a$c\n", "4 a b a c"},
    {"abc1", p_abc1, "ABC $a*$b^$a$c //1000", "4 a b a c"},
    {"abc1", p_abc1, "ABC $a*$b^$a$c //x18446744073709551615", "5 a b a c 18446744073709551615"},
    {"abc1", p_abc1, "ABC $a*$b^$a$c //x18446744073709551616", "4 a b a c"},
    {"abc1", p_abc1, "ABC $a*2^$a+1 //1000", "1 a"},
    {"abc1", p_abc1, "ABC $a", "1 a"},
    {"abc1", p_abc1, "ABD $a", "0"},
    {"abc1", p_abc1, "AB", "-1"},
    {"abc1", p_abc1, "", "-1"},
    {"abc1", p_abc1, " \t\n", "-1"},
    {"abc2", p_abc2, "ABC $a*2^$a+1 //1000", "4 a 2 a 1"},
    {"abc2", p_abc2, "ABC $a*2^$a+1 //Sieved to 5000", "5 a 2 a 1 5000"},
    {"abc2", p_abc2, "ABC $a*12^$a-1", "4 a 12 a -1"},
    {"abc2", p_abc2, "ABC $a*+7^$a+1", "4 a 7 a 1"},
    {"abc2", p_abc2, "ABC $a*4294967295^$a+1", "4 a 4294967295 a 1"},
    {"abc2", p_abc2, "ABC $a*4294967296^$a+1", "1 a"},
    {"abc2", p_abc2, "ABC $a*-2^$a+1", "1 a"},
    {"abc2", p_abc2, "ABC $a*2^$a+", "3 a 2 a"},
    {"abc3", p_abc3, "ABC $a*2^$a$b //x5", "5 a 2 a b 5"},
    {"abc3", p_abc3, "ABC $a*2^$a+$b", "4 a 2 a b"},
    {"abc3", p_abc3, "ABC $a*2^$ab", "3 a 2 a"},
    {"abc3", p_abc3, "ABC $a*2^$a", "3 a 2 a"},
    {"uud", p_uud, "5 1000 -1", "3 5 1000 -1"},
    {"uud", p_uud, "5\t1000\n+1\n", "3 5 1000 1"},
    {"uud", p_uud, "0 0 -2147483648", "3 0 0 -2147483648"},
    {"uud", p_uud, "0 0 2147483648", "2 0 0"},
    {"uud", p_uud, "0 0 -2147483649", "2 0 0"},
    {"uud", p_uud, "5 -3 1", "1 5"},
    {"uud", p_uud, "5 1000", "2 5 1000"},
    {"ud", p_ud, "7 +1", "2 7 1"},
    {"ud", p_ud, "7 x", "1 7"},
    {"ud", p_ud, "x", "0"},
    {"ud", p_ud, "  ", "-1"},
    {"u", p_u, "4294967295", "1 4294967295"},
    {"u", p_u, "4294967296", "0"},
    {"u", p_u, "99999999999999999999999", "0"},
    {"u", p_u, "-1", "0"},
    {"u", p_u, "+", "0"},
    {"u", p_u, "  12abc", "1 12"},
    {"u", p_u, "", "-1"},
    {"multi", p_multi, "(12*2^12+1)%73", "5 12 2 12 1 73"},
    {"multi", p_multi, "(12*2^12-1) % 73\n", "5 12 2 12 -1 73"},
    {"multi", p_multi, "(12*2^12+1)73", "4 12 2 12 1"},
    {"multi", p_multi, "(12*2^12+1)%-5", "4 12 2 12 1"},
    {"multi", p_multi, "(12*2^12+1)%", "4 12 2 12 1"},
    {"multi", p_multi, "12*2^12+1", "0"},
    {"factor", p_factor, "1000003 | 12*2^12+1", "5 1000003 12 2 12 1"},
    {"factor", p_factor, "1000003|12*2^12-1\n", "5 1000003 12 2 12 -1"},
    {"factor", p_factor, "18446744073709551615 | 1*2^1+1", "5 18446744073709551615 1 2 1 1"},
    {"factor", p_factor, "18446744073709551616 | 1*2^1+1", "0"},
    {"factor", p_factor, "-5 | 1*2^1+1", "0"},
    {"factor", p_factor, "1000003 / 12*2^12+1", "1 1000003"},
    {"factor", p_factor, "1000003 | 12*2^12", "4 1000003 12 2 12"},
    {"check", p_check,
     "pmin=1000000007,factor_count=12,cpu_secs=3.5,frac_done=0.25,elapsed_secs=7.125\n",
     "4 1000000007 12 3.5 7.125"},
    {"check", p_check, "pmin=5,factor_count=0,cpu_secs=1e3,frac_done=1,elapsed_secs=.5",
     "4 5 0 1000 0.5"},
    {"check", p_check, "pmin=5,factor_count=0,cpu_secs=2.,frac_done=x,elapsed_secs=1", "3 5 0 2"},
    {"check", p_check, "pmin=5,factor_count=0,cpu_secs=inf,frac_done=0,elapsed_secs=1", "2 5 0"},
    {"check", p_check, "pmin=5,factor_count=0,cpu_secs=0x10,frac_done=0,elapsed_secs=1", "3 5 0 0"},
    {"check", p_check, "pmin=5", "1 5"},
    {"check", p_check, "pmin=", "-1"},
    {"range", p_range, "100-200", "2 100 200"},
    {"range", p_range, "100, 200", "2 100 200"},
    {"range", p_range, "100\t200\n", "2 100 200"},
    {"range", p_range, "100 -200", "2 100 200"},
    {"range", p_range, "100200", "1 100200"},
    {"range", p_range, "100;200", "1 100"},
    {"range", p_range, "", "-1"},
};

TEST(scan_pattern_test, file_format_patterns) {
    for (const scan_case& c : cases)
        EXPECT_EQ(c.run(c.text), c.expected) << c.name << ": " << c.text;
}

// Results start with the count, so "2   x" is the count, a separator, the blank that was read, a
// separator and the x.
TEST(scan_pattern_test, conversion_details) {
    // %c takes white space as it comes.
    EXPECT_EQ(scan(" x", "%c%c", 'z', 'z'), "2   x");
    // ']' first in a set and '-' last are members; ranges cover their ends.
    EXPECT_EQ(scan("]]ab", "%*[]a]%c", 'z'), "1 b");
    // The set takes "a-a-" in one go and leaves the b for %c.
    EXPECT_EQ(scan("a-a-b", "%*[a-]%c", 'z'), "1 b");
    // The first ^ negates the set and the second is its only member, so the text fails at its
    // first character.
    EXPECT_EQ(scan("^x", "%*[^^]%c", 'z'), "0");
    EXPECT_EQ(scan("0919x", "%*[0-9]%c", 'z'), "1 x");
    // A set without its closing bracket ends the scan with no match; the pattern must not be read
    // past its end.
    EXPECT_EQ(scan("x", "%*[^", 'z'), "0");
    // Suppressed numbers are read and checked but not counted.
    EXPECT_EQ(scan("5 -6 7", "%*u %*d %u", 0u), "1 7");
    // The range check holds for suppressed numbers too: the first one is too large, so the 7 is
    // never reached.
    EXPECT_EQ(scan("4294967296 7", "%*u %u", 0u), "0");
    // A completed suppressed conversion means the end is no longer EOF.
    EXPECT_EQ(scan("5", "%*u%c", 'z'), "0");
    EXPECT_EQ(scan("50%", "%u%%", 0u), "1 50");
    // %s is not among the conversions the matcher takes, so nothing is stored even though a
    // character is there to read.
    EXPECT_EQ(scan("x", "%s", 'z'), "0");
}

} // namespace
