// Rounding scope and modulus record of the 32-bit build (extended form):
// the x87 control word gets precision control 64-bit significand and
// rounding toward zero for the scope (the word OR 0x0F00), and each
// record's reciprocal 1/p is computed in extended precision under that
// mode, so r <= 1/p.
//
// The reciprocal is kept in the record, a long double in memory, not on
// the top of the x87 register stack: between the C++ statements that use
// it the compiler allocates the register stack itself, so nothing can stay
// there for a whole prime.  The products reload it from memory; only a
// kernel written as one asm block may keep it in a register for the length
// of that block.
#include "engine/modular.h"

namespace {

// Control word bits 8 and 9: precision control (both set = 64-bit
// significand); bits 10 and 11: rounding control (both set = toward zero).
constexpr uint16_t x87_precision_rounding_fields = 0x0F00u;

uint16_t read_control_word() {
    uint16_t word;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    return word;
}

void load_control_word(uint16_t word) {
    __asm__ volatile("fldcw %0" : : "m"(word));
}

// p in extended precision, pinned after the mode switch that precedes it:
// the empty asm makes the value depend on a point after the call.
long double pinned_extended(uint64_t p) {
    long double value = static_cast<long double>(p);
    __asm__ volatile("" : "+t"(value));
    return value;
}

} // namespace

// Saves the precision and rounding fields, sets 64-bit precision and
// rounding toward zero.
void open_rounding_scope(rounding_scope_record* scope) {
    KV_ASSERT(!scope->open);
    uint16_t word = read_control_word();
    scope->saved_fields = word & x87_precision_rounding_fields;
    load_control_word(static_cast<uint16_t>(word | x87_precision_rounding_fields));
    scope->open = 1;
}

// Puts back the saved precision and rounding fields, every other control
// bit (exception masks, infinity control) as it is now.
void close_rounding_scope(rounding_scope_record* scope) {
    KV_ASSERT(scope->open);
    __asm__ volatile("" ::: "memory");
    uint16_t word = read_control_word();
    load_control_word(
        static_cast<uint16_t>((word & ~x87_precision_rounding_fields) | scope->saved_fields));
    scope->open = 0;
}

bool rounding_toward_zero_in_force() {
    return (read_control_word() & x87_precision_rounding_fields) == x87_precision_rounding_fields;
}

// p and 1/p rounded toward zero in extended precision (the scope's mode).
modulus_record reciprocal_modulus(uint64_t p) {
    KV_ASSERT(p >= 2 && rounding_toward_zero_in_force());
    modulus_record m;
    m.p = p;
    m.r = 1.0L / pinned_extended(p);
    m.montgomery_inverse = 0;
    m.montgomery_r_squared = 0;
    return m;
}
