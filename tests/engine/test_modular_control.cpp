// The floating-point control state of the rounding scope: opening it sets
// rounding toward zero (and, in the extended form, 64-bit precision), and a
// modulus record made inside it has 1/p under that mode, whatever mode the
// caller had; closing it puts back only the fields it replaced and leaves
// every other control bit (exception masks, flush-to-zero, infinity
// control) as it finds it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "engine/modular.h"

#if KV_BUILD_64
#include <xmmintrin.h>
#endif

namespace {

struct wide {
    uint64_t hi, lo;
};

bool operator<(wide x, wide y) {
    return x.hi != y.hi ? x.hi < y.hi : x.lo < y.lo;
}

// x * y exactly, from 32-bit pieces (no __int128 in the 32-bit build).
wide wide_product(uint64_t x, uint64_t y) {
    uint64_t x0 = x & 0xFFFFFFFFu, x1 = x >> 32, y0 = y & 0xFFFFFFFFu, y1 = y >> 32;
    uint64_t p00 = x0 * y0, p01 = x0 * y1, p10 = x1 * y0, p11 = x1 * y1;
    uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    wide result;
    result.lo = (middle << 32) | (p00 & 0xFFFFFFFFu);
    result.hi = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
    return result;
}

wide power_of_two(int k) {
    wide result{0, 0};
    if (k >= 64)
        result.hi = 1ull << (k - 64);
    else
        result.lo = 1ull << k;
    return result;
}

// True when r is 1/p rounded toward zero in a format of `digits`
// significand bits: with r = M * 2^(e - digits), M*p <= 2^(digits - e) < (M + 1)*p.
bool is_reciprocal_toward_zero(reciprocal_float r, uint64_t p, int digits) {
    int e = 0;
#if KV_BUILD_64
    double f = std::frexp(r, &e);
    uint64_t m = static_cast<uint64_t>(std::ldexp(f, digits));
#else
    long double f = frexpl(r, &e);
    uint64_t m = static_cast<uint64_t>(ldexpl(f, digits));
#endif
    wide bound = power_of_two(digits - e);
    return !(bound < wide_product(m, p)) && bound < wide_product(m + 1, p);
}

const uint64_t moduli[] = {3, 5, 7, 11, 1000003, 2147483629, 2147483647, 2250000000000023ull};

#if KV_BUILD_64

constexpr uint32_t rounding_field = 0x6000u;
constexpr uint32_t status_flags = 0x003Fu;
constexpr uint32_t flush_to_zero = 0x8000u;
constexpr uint32_t denormals_are_zero = 0x0040u;
constexpr int significand_bits = 53;

uint32_t read_control() {
    return _mm_getcsr();
}
void write_control(uint32_t value) {
    _mm_setcsr(value);
}
// Other control bits the test moves: flush-to-zero and denormals-are-zero.
constexpr uint32_t other_bits = flush_to_zero | denormals_are_zero;
constexpr uint32_t ignored_bits = status_flags;
constexpr uint32_t round_up = 0x4000u;

#else

constexpr uint32_t rounding_field = 0x0F00u; // precision and rounding
constexpr uint32_t infinity_control = 0x1000u;
constexpr int significand_bits = 64;

uint32_t read_control() {
    uint16_t word;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    return word;
}
void write_control(uint32_t value) {
    uint16_t word = static_cast<uint16_t>(value);
    __asm__ volatile("fldcw %0" : : "m"(word));
}
// Infinity control (the exception masks stay set, so nothing traps).
constexpr uint32_t other_bits = infinity_control;
constexpr uint32_t ignored_bits = 0;
constexpr uint32_t round_up = 0x0A00u; // 53-bit precision, rounding upward

#endif

// Puts the caller's control state back whatever a test did.
struct control_guard {
    uint32_t saved = read_control();
    ~control_guard() { write_control(saved); }
};

} // namespace

TEST(RoundingScope, SetsAndRestoresOnlyItsFields) {
    control_guard guard;
    const uint32_t before = (guard.saved & ~rounding_field) | round_up | other_bits;
    write_control(before);

    rounding_scope_record scope = {0, 0};
    open_rounding_scope(&scope);
    EXPECT_TRUE(rounding_toward_zero_in_force());
    uint32_t inside = read_control();
    EXPECT_EQ(inside & rounding_field, rounding_field);
    EXPECT_EQ(inside & ~rounding_field & ~ignored_bits, before & ~rounding_field & ~ignored_bits);
    // A change of another bit while the scope is open survives its close.
    write_control(inside & ~other_bits);
    close_rounding_scope(&scope);

    uint32_t after = read_control();
    EXPECT_EQ(after & rounding_field, round_up);
    EXPECT_EQ(after & ~rounding_field & ~ignored_bits,
              before & ~rounding_field & ~other_bits & ~ignored_bits);
}

TEST(RoundingScope, RestoresEveryRoundingMode) {
    control_guard guard;
#if KV_BUILD_64
    const uint32_t modes[] = {0x0000u, 0x2000u, 0x4000u, 0x6000u};
#else
    const uint32_t modes[] = {0x0000u, 0x0200u, 0x0300u, 0x0700u, 0x0B00u, 0x0F00u};
#endif
    for (uint32_t mode : modes) {
        write_control((guard.saved & ~rounding_field) | mode);
        rounding_scope_record scope = {0, 0};
        open_rounding_scope(&scope);
        close_rounding_scope(&scope);
        EXPECT_EQ(read_control() & rounding_field, mode) << std::hex << mode;
        EXPECT_EQ(read_control() & ~rounding_field & ~ignored_bits,
                  guard.saved & ~rounding_field & ~ignored_bits);
    }
}

// The reciprocal is the full-width value rounded toward zero even when the
// caller rounds upward (and, for x87, computes with 53-bit precision).
TEST(RoundingScope, ReciprocalRoundedTowardZeroWhateverTheCallerMode) {
    control_guard guard;
    for (uint64_t p : moduli) {
        write_control((guard.saved & ~rounding_field) | round_up);
        rounding_scope_record scope = {0, 0};
        open_rounding_scope(&scope);
        const modulus_record m = reciprocal_modulus(p);
        reciprocal_float r = m.r;
        EXPECT_EQ(m.p, p);
        close_rounding_scope(&scope);
        // The check's own arithmetic runs in the caller's usual state.
        write_control(guard.saved);
        EXPECT_TRUE(is_reciprocal_toward_zero(r, p, significand_bits)) << p;
    }
}

// Products whose estimate would round up past the true quotient in any
// other mode: a*b = k*p - 1 must give p - 1, never a wrapped negative.
TEST(RoundingScope, ProductsStayReducedAfterAnUpwardCaller) {
    control_guard guard;
    write_control((guard.saved & ~rounding_field) | round_up);
    const uint64_t p = 2147483647;
    rounding_scope_record scope = {0, 0};
    open_rounding_scope(&scope);
    const modulus_record m = reciprocal_modulus(p);
    for (int64_t a = 2; a < 2000; a++) {
        int64_t inverse = invmod(static_cast<uint32_t>(a), p);
        ASSERT_EQ(mulmod_reciprocal(a, static_cast<int64_t>(p) - inverse, &m),
                  static_cast<int64_t>(p - 1));
        ASSERT_EQ(mulmod_reciprocal(a, inverse, &m), 1);
    }
    close_rounding_scope(&scope);
}

#ifndef NDEBUG
static void open_twice() {
    rounding_scope_record scope = {0, 0};
    open_rounding_scope(&scope);
    open_rounding_scope(&scope);
}

// The debug build checks the stated preconditions: a modulus record made
// outside an open scope, or a scope opened twice, stops the process.
TEST(RoundingScopeDeathTest, PreconditionsAreCheckedInTheDebugBuild) {
    control_guard guard;
    write_control(guard.saved & ~rounding_field);
    EXPECT_DEATH(reciprocal_modulus(1000003), "precondition failed");
    EXPECT_DEATH(open_twice(), "precondition failed");
}
#endif
