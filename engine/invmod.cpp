// Modular inverse for the lane walk: an extended Euclidean algorithm that
// keeps only the coefficient of a, whose sign alternates from one step to
// the next.  Called once per prime, so it may divide; the small quotients
// (up to 9), which are the common ones, are found by subtraction.
#include "engine/modular.h"

// The inverse of a modulo p in [1, p - 1].  2 <= a < 2^32, p not dividing
// a (gcd(a, p) = 1); needs no rounding scope.  Meaningless when p divides a.
int64_t invmod(uint32_t a, uint64_t p) {
    uint64_t q = p / a;
    uint32_t r = static_cast<uint32_t>(p % a);
    // r = 1: a*q = p - 1, so -q is the inverse.
    if (r <= 1) return static_cast<int64_t>(p - q);

    uint64_t u_prev = 1;
    uint64_t u = q;
    uint64_t u_new = 0;
    uint32_t x = a;
    uint32_t y = r;
    int sign = -1;
    for (;;) {
        uint32_t t = 0;
        uint32_t rem = x;
        while (rem >= y) {
            if (t == 9) {
                // A quotient of 10 or more: one division instead.
                t = x / y;
                rem = x % y;
                break;
            }
            rem -= y;
            t++;
        }
        u_new = t * u + u_prev;
        sign = -sign;
        if (rem <= 1) break;
        u_prev = u;
        u = u_new;
        x = y;
        y = rem;
    }
    return static_cast<int64_t>(sign > 0 ? u_new : p - u_new);
}
