// Rounding scope and modulus record of the x86-64 build (double form): the
// MXCSR rounding field is set toward zero for the scope, and each record's
// reciprocal 1/p is a double computed under that mode, so r <= 1/p.  Also
// the two-lane power used by the x86-64 code paths, which computes both
// products of each square-and-multiply pass side by side and keeps the new
// result by mask instead of a branch.
#include <xmmintrin.h>

#include "engine/modular.h"

namespace {

// MXCSR bits 13 and 14: rounding control; both set = toward zero.
constexpr uint32_t mxcsr_rounding_field = 0x6000u;

// p as a double that the compiler cannot compute before the mode switch
// that precedes it: the empty asm makes the value depend on a point after
// the call.
double pinned_double(uint64_t p) {
    double value = static_cast<double>(p);
    __asm__ volatile("" : "+x"(value));
    return value;
}

} // namespace

// Saves only the rounding field and sets rounding toward zero.
void open_rounding_scope(rounding_scope_record* scope) {
    KV_ASSERT(!scope->open);
    uint32_t csr = _mm_getcsr();
    scope->saved_fields = csr & mxcsr_rounding_field;
    _mm_setcsr(csr | mxcsr_rounding_field);
    scope->open = 1;
}

// Puts back the saved rounding bits, every other MXCSR bit (exception
// masks and flags, flush-to-zero) as it is now.
void close_rounding_scope(rounding_scope_record* scope) {
    KV_ASSERT(scope->open);
    // Keep the last product of the caller ahead of the switch back.
    __asm__ volatile("" ::: "memory");
    uint32_t csr = _mm_getcsr();
    _mm_setcsr((csr & ~mxcsr_rounding_field) | scope->saved_fields);
    scope->open = 0;
}

bool rounding_toward_zero_in_force() {
    return (_mm_getcsr() & mxcsr_rounding_field) == mxcsr_rounding_field;
}

// p and 1/p rounded toward zero (the scope's mode).
modulus_record reciprocal_modulus(uint64_t p) {
    KV_ASSERT(p >= 2 && rounding_toward_zero_in_force());
    modulus_record m;
    m.p = p;
    m.r = 1.0 / pinned_double(p);
    m.montgomery_inverse = 0;
    m.montgomery_r_squared = 0;
    return m;
}

// a^e mod p in the two-lane shape.  Scope open; a below 2^32 or a residue
// (reduced modulo p first); p < 2^31 for exact results.  Always makes at
// least one pass, so e = 0 gives 1 from the same code.
int64_t powmod_two_lane(int64_t a, uint64_t e, const modulus_record* m) {
    const uint64_t p = m->p;
    const double r = m->r;
    uint64_t x = static_cast<uint64_t>(a);
    if (x >= p) x %= p;
    uint64_t result = 1;
    do {
        double fx = static_cast<double>(x);
        double fresult = static_cast<double>(result);
        // Both estimates first, then both exact products.
        uint64_t q_result = static_cast<uint64_t>(static_cast<int64_t>((fresult * r) * fx));
        uint64_t q_square = static_cast<uint64_t>(static_cast<int64_t>((fx * r) * fx));
        uint64_t t_result = static_cast<uint64_t>(reduce_once(result * x - q_result * p, p));
        uint64_t t_square = static_cast<uint64_t>(reduce_once(x * x - q_square * p, p));
        uint64_t keep_new = 0 - (e & 1u);
        result = (t_result & keep_new) | (result & ~keep_new);
        x = t_square;
        e >>= 1;
    } while (e != 0);
    return static_cast<int64_t>(result);
}
