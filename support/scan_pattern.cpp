// The scanf-style pattern matcher of the file formats.
//
// One pass over the pattern against the text, as scanf reads a string but
// with the stricter number rules the formats need: an unsigned conversion
// takes no minus sign, and a number that overflows its type is a matching
// failure instead of a wrapped value.  Only the conversions the readers use
// are known (%c, %u, %d, %I64u, %lf, %f, %[set], %%, each with an optional
// *); an unknown one ends the match.  The text is read only up to its
// terminating NUL.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "support/support.h"

namespace {

// Result of one step of the match.
enum step_result { step_done, step_matching_failure, step_input_failure };

bool is_blank(char c) {
    return isspace(static_cast<unsigned char>(c)) != 0;
}

const char* skip_blanks(const char* text) {
    while (is_blank(*text))
        text++;
    return text;
}

// Reads an optional sign and at least one decimal digit at *text into
// magnitude; fails when a digit would take it beyond limit (the largest
// magnitude allowed for that sign).  *text moves past what was read.
step_result read_decimal(const char** text, bool allow_minus, uint64_t positive_limit,
                         uint64_t negative_limit, uint64_t* magnitude, bool* negative) {
    const char* s = *text;
    *negative = false;
    if (*s == '+') {
        s++;
    } else if (*s == '-') {
        if (!allow_minus) return step_matching_failure;
        *negative = true;
        s++;
    }
    if (!isdigit(static_cast<unsigned char>(*s))) return step_matching_failure;
    uint64_t limit = *negative ? negative_limit : positive_limit;
    uint64_t value = 0;
    while (isdigit(static_cast<unsigned char>(*s))) {
        uint64_t digit = static_cast<uint64_t>(*s - '0');
        if (value > (limit - digit) / 10) return step_matching_failure;
        value = value * 10 + digit;
        s++;
    }
    *magnitude = value;
    *text = s;
    return step_done;
}

// Length of the decimal floating number at s ([+-] digits [. digits]
// [e [+-] digits], at least one mantissa digit), 0 when there is none.
size_t float_length(const char* s) {
    size_t i = 0;
    if (s[i] == '+' || s[i] == '-') i++;
    size_t digits = 0;
    while (isdigit(static_cast<unsigned char>(s[i])))
        i++, digits++;
    if (s[i] == '.') {
        i++;
        while (isdigit(static_cast<unsigned char>(s[i])))
            i++, digits++;
    }
    if (digits == 0) return 0;
    if (s[i] == 'e' || s[i] == 'E') {
        size_t j = i + 1;
        if (s[j] == '+' || s[j] == '-') j++;
        if (isdigit(static_cast<unsigned char>(s[j]))) {
            while (isdigit(static_cast<unsigned char>(s[j])))
                j++;
            i = j;
        }
    }
    return i;
}

// Parses the set of a %[ conversion starting just after '[' into member and
// returns the pattern position after the closing ']', or null when the set
// is not closed.
const char* parse_set(const char* p, bool member[256]) {
    bool invert = false;
    if (*p == '^') {
        invert = true;
        p++;
    }
    bool in_set[256] = {};
    const char* first = p;
    // A ']' right after '[' or '[^' belongs to the set.
    while (*p != '\0' && (*p != ']' || p == first)) {
        unsigned char low = static_cast<unsigned char>(*p);
        // A '-' first or last in the set is itself a member.
        if (p[1] == '-' && p[2] != ']' && p[2] != '\0') {
            unsigned char high = static_cast<unsigned char>(p[2]);
            for (unsigned c = low; c <= high; c++)
                in_set[c] = true;
            p += 3;
        } else {
            in_set[low] = true;
            p++;
        }
    }
    if (*p != ']') return nullptr;
    for (int c = 0; c < 256; c++)
        member[c] = in_set[c] != invert;
    member[0] = false;
    return p + 1;
}

} // namespace

// Matches text against pattern, assigning through the pointers that follow;
// returns the number of assigned fields, or -1 when the text ended before
// any conversion had completed.
int scan_pattern(const char* text, const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    int assigned = 0;
    bool converted = false;
    step_result result = step_done;
    const char* s = text;
    const char* p = pattern;

    while (*p != '\0' && result == step_done) {
        if (is_blank(*p)) {
            s = skip_blanks(s);
            p++;
            continue;
        }
        if (*p != '%' || p[1] == '%') {
            // A literal character (or %%, which matches a '%' after blanks).
            char wanted = *p;
            if (wanted == '%') {
                s = skip_blanks(s);
                p++;
            }
            p++;
            // Only white space left counts as the end of the text.
            if (*skip_blanks(s) == '\0')
                result = step_input_failure;
            else if (*s != wanted)
                result = step_matching_failure;
            else
                s++;
            continue;
        }
        p++;
        bool suppress = false;
        if (*p == '*') {
            suppress = true;
            p++;
        }
        int width_bits = 32;
        bool long_float = false;
        if (strncmp(p, "I64", 3) == 0) {
            width_bits = 64;
            p += 3;
        } else if (p[0] == 'l' && p[1] == 'l') {
            width_bits = 64;
            p += 2;
        } else if (p[0] == 'l') {
            long_float = true;
            p++;
        }
        char conversion = *p;
        if (conversion == '\0') {
            result = step_matching_failure;
            break;
        }
        p++;

        if (conversion == 'c') {
            if (*s == '\0') {
                result = step_input_failure;
                break;
            }
            char* out = suppress ? nullptr : va_arg(args, char*);
            if (out != nullptr) *out = *s;
            s++;
        } else if (conversion == 'u' || conversion == 'd') {
            if (long_float) {
                result = step_matching_failure;
                break;
            }
            s = skip_blanks(s);
            if (*s == '\0') {
                result = step_input_failure;
                break;
            }
            bool is_signed = conversion == 'd';
            uint64_t positive_limit, negative_limit;
            if (width_bits == 64) {
                positive_limit = is_signed ? 0x7FFFFFFFFFFFFFFFull : ~0ull;
                negative_limit = 0x8000000000000000ull;
            } else {
                positive_limit = is_signed ? 0x7FFFFFFFull : 0xFFFFFFFFull;
                negative_limit = 0x80000000ull;
            }
            uint64_t magnitude;
            bool negative;
            result =
                read_decimal(&s, is_signed, positive_limit, negative_limit, &magnitude, &negative);
            if (result != step_done) break;
            if (!suppress) {
                if (is_signed && width_bits == 64) {
                    *va_arg(args, int64_t*) = negative ? static_cast<int64_t>(0 - magnitude)
                                                       : static_cast<int64_t>(magnitude);
                } else if (is_signed) {
                    uint32_t low = static_cast<uint32_t>(negative ? 0 - magnitude : magnitude);
                    *va_arg(args, int32_t*) = static_cast<int32_t>(low);
                } else if (width_bits == 64) {
                    *va_arg(args, uint64_t*) = magnitude;
                } else {
                    *va_arg(args, uint32_t*) = static_cast<uint32_t>(magnitude);
                }
            }
        } else if (conversion == 'f') {
            s = skip_blanks(s);
            if (*s == '\0') {
                result = step_input_failure;
                break;
            }
            size_t length = float_length(s);
            if (length == 0 || length >= 128) {
                result = step_matching_failure;
                break;
            }
            // strtod on a copy of exactly the number, so no locale or hex
            // form can take it further than the decimal token.
            char copy[128];
            memcpy(copy, s, length);
            copy[length] = '\0';
            double value = strtod(copy, nullptr);
            s += length;
            if (!suppress) {
                if (long_float)
                    *va_arg(args, double*) = value;
                else
                    *va_arg(args, float*) = static_cast<float>(value);
            }
        } else if (conversion == '[' && suppress) {
            bool member[256];
            p = parse_set(p, member);
            if (p == nullptr) {
                result = step_matching_failure;
                break;
            }
            if (*s == '\0') {
                result = step_input_failure;
                break;
            }
            const char* start = s;
            while (member[static_cast<unsigned char>(*s)])
                s++;
            if (s == start) {
                result = step_matching_failure;
                break;
            }
        } else {
            // A conversion the file formats do not use.
            result = step_matching_failure;
            break;
        }
        if (!suppress) assigned++;
        converted = true;
    }
    va_end(args);
    if (result == step_input_failure && !converted) return -1;
    return assigned;
}
