// Modulus context of the 32-bit build (extended form): the x87 control
// word gets precision control 64-bit significand and rounding toward zero
// for the whole prime (the word OR 0x0F00), and the reciprocal 1/p is
// computed in extended precision under that mode, so r <= 1/p.
//
// The reciprocal is kept in mod_context.r, a long double in memory, not on
// the top of the x87 register stack: between the C++ statements that use
// the context the compiler allocates the register stack itself, so nothing
// can stay there from mod_begin to mod_end.  The products reload it from
// memory; only a kernel written as one asm block may keep it in a register
// for the length of that block.
#include "engine/engine.h"

modulus_record mod_context = {0, 0.0L, 0, 0};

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

// p in extended precision, pinned after the mode switch above it: the
// empty asm makes the value depend on a point after fldcw.
long double pinned_extended(uint64_t p) {
    long double value = static_cast<long double>(p);
    __asm__ volatile("" : "+t"(value));
    return value;
}

} // namespace

// Opens the context for p (p >= 2): saves the precision and rounding
// fields, sets 64-bit precision and rounding toward zero, computes r.  Not
// nested: one context at a time.
void mod_begin(uint64_t p) {
    uint16_t word = read_control_word();
    mod_context.saved_fields = word & x87_precision_rounding_fields;
    load_control_word(static_cast<uint16_t>(word | x87_precision_rounding_fields));
    mod_context.p = p;
    mod_context.r = 1.0L / pinned_extended(p);
    mod_context.open = 1;
}

// Closes the context: puts back the saved precision and rounding fields,
// every other control bit (exception masks, infinity control) as it is now.
void mod_end() {
    __asm__ volatile("" ::: "memory");
    uint16_t word = read_control_word();
    load_control_word(
        static_cast<uint16_t>((word & ~x87_precision_rounding_fields) | mod_context.saved_fields));
    mod_context.open = 0;
}
