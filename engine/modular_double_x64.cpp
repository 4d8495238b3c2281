// Modulus context of the x86-64 build (double form): the MXCSR rounding
// field is set toward zero for the whole prime, and the reciprocal 1/p is
// one process-wide double computed under that mode, so r <= 1/p.  Also the
// two-lane power used by the x86-64 code paths, which computes both
// products of each square-and-multiply pass side by side and keeps the new
// result by mask instead of a branch.
#include <xmmintrin.h>

#include "engine/engine.h"

modulus_record mod_context = {0, 0.0, 0, 0};

namespace {

// MXCSR bits 13 and 14: rounding control; both set = toward zero.
constexpr uint32_t mxcsr_rounding_field = 0x6000u;

// p as a double that the compiler cannot compute before the mode switch
// above it: the empty asm makes the value depend on a point after it.
double pinned_double(uint64_t p) {
    double value = static_cast<double>(p);
    __asm__ volatile("" : "+x"(value));
    return value;
}

// t - p when that is not negative, else t; without a branch.
inline uint64_t reduce_once(uint64_t t, uint64_t p) {
    uint64_t reduced = t - p;
    return static_cast<int64_t>(reduced) >= 0 ? reduced : t;
}

} // namespace

// Opens the context for p (p >= 2): saves only the rounding field, sets
// rounding toward zero, computes r.  Not nested: one context at a time.
void mod_begin(uint64_t p) {
    uint32_t csr = _mm_getcsr();
    mod_context.saved_fields = csr & mxcsr_rounding_field;
    _mm_setcsr(csr | mxcsr_rounding_field);
    mod_context.p = p;
    mod_context.r = 1.0 / pinned_double(p);
    mod_context.open = 1;
}

// Closes the context: puts back the saved rounding bits, every other MXCSR
// bit (exception masks and flags, flush-to-zero) as it is now.
void mod_end() {
    // Keep the last product of the caller ahead of the switch back.
    __asm__ volatile("" ::: "memory");
    uint32_t csr = _mm_getcsr();
    _mm_setcsr((csr & ~mxcsr_rounding_field) | mod_context.saved_fields);
    mod_context.open = 0;
}

// a^e mod p in the two-lane shape.  Needs rounding toward zero in force
// (an open context) and r = 1/p rounded toward zero; a below 2^32 or a
// residue (reduced modulo p first); p < 2^31 for exact results.  Always
// makes at least one pass, so e = 0 gives 1 from the same code.
int64_t powmod_two_lane(int64_t a, uint64_t e, uint64_t p, double r) {
    uint64_t x = static_cast<uint64_t>(a);
    if (x >= p) x %= p;
    uint64_t result = 1;
    do {
        double fx = static_cast<double>(x);
        double fresult = static_cast<double>(result);
        // Both estimates first, then both exact products.
        uint64_t q_result = static_cast<uint64_t>(static_cast<int64_t>((fresult * r) * fx));
        uint64_t q_square = static_cast<uint64_t>(static_cast<int64_t>((fx * r) * fx));
        uint64_t t_result = reduce_once(result * x - q_result * p, p);
        uint64_t t_square = reduce_once(x * x - q_square * p, p);
        uint64_t keep_new = 0 - (e & 1u);
        result = (t_result & keep_new) | (result & ~keep_new);
        x = t_square;
        e >>= 1;
    } while (e != 0);
    return static_cast<int64_t>(result);
}
