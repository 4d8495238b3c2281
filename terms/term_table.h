// Term set: the table of candidate terms n*b^n+c of one sieve (one base,
// 32-bit exponents, signs c = -1 and +1), the ABC files that hold it, and
// the builder of a new sieve.
//
// Sign index s: 0 for c = -1 (Woodall), 1 for c = +1 (Cullen); every per-sign
// array has two elements and is visited s = 0 first.  The exponent filter
// and, after finishing, the smallest and largest exponent present are
// settings.nmin and settings.nmax (run/settings.h).
#pragma once

#include <cstdint>

extern const int sign_value[2];
// What an allocation failure names for each sign's exponents and gap table.
extern const char* const exponents_label[2];
extern const char* const gaps_label[2];

inline int sign_index(int c) {
    return c > 0 ? 1 : 0;
}

struct term_table_record {
    uint32_t base; // b, at least 2
    uint32_t gmul; // gcd of all neighbour differences of both signs
    uint32_t gmax; // largest gap index of either sign
    int sign_enabled[2];
    uint32_t* exponents[2];  // loading: arrival order; finished: ascending, dummies in
    uint32_t capacity[2];    // allocated length while loading
    uint32_t term_count[2];  // real terms; 0 = sign not in use
    uint32_t entry_count[2]; // after finishing: terms plus dummies
    uint32_t* eliminated[2]; // bitmap: dummy or factored
    uint32_t* gaps[2];       // entry_count - 1 gap indices
};

extern term_table_record terms;

// Empties the table (start of the process, tests).  Does not free.
void reset_term_table();

void add_term(uint32_t n, int c);
// Check of one sign's entry count before its tables are built: fatal when
// the sieve cannot hold that many entries of sign s.  The run driver passes
// the sieve engine's check, so the table needs nothing from the engine.
typedef void (*entry_count_check)(int s, uint32_t entries);
void finish_term_table(entry_count_check check = nullptr);
// "%u*%u^%u%+d" in one static buffer that the next call overwrites.
const char* term_text(uint32_t n, int s);
// Sign text of the file messages: "+1" without c = -1 terms, "+/-1" with
// both signs, "-1" with c = -1 terms alone (term_count, not live terms).
const char* sign_set_text();

// Finished table: the entry index of exponent n in sign s (dummies too).
bool find_entry(int s, uint32_t n, uint32_t* j);
// Finished table: the entry index of n in sign s when it is a live term.
bool is_live_term(int s, uint32_t n, uint32_t* j);

typedef void (*live_term_visitor)(uint32_t n, int c, void* context);
// Visits live entries, s = 0 then 1, ascending; returns the number of calls.
uint32_t for_each_live_term(live_term_visitor visitor, void* context);

// ---- ABC files -------------------------------------------------------------

void read_abc_file(const char* path);
// Writes the live terms sieved to p (nothing without a path); the closing
// line is transient for screen_level 0, kept for 1.  False when a named file
// could not be written (warned; the previous file is unchanged).
bool write_abc_file(int screen_level, uint64_t p, const char* path);
// Set when the latest save of write_abc_file failed, cleared by a good one.
extern bool output_save_failed;
// Fatal "The output sieve `%s' was not saved." after a failed latest save.
void require_saved_output();
// Finished table: when path holds a sieve this program saved at exactly p
// (same form and base), marks eliminated every live term it lacks and
// returns true; otherwise changes nothing and returns false.
bool keep_saved_terms(const char* path, uint64_t p);

// ---- New sieve -------------------------------------------------------------

void init_phase1_sieve();
// Candidate bitmaps of the builder, bit k for the exponent nmin + k; null
// for a sign not in use.
extern uint32_t* phase1_bitmap[2];
// Applies the primes 3..bound (bound < 2^16) to the candidate bitmaps.
void apply_tiny_primes(uint32_t bound);
// The tiny-prime pass per prime: by residue classes (phase1_prime, the
// default) or by walking a whole period (the reference).
extern void (*tiny_prime_method)(uint64_t p);
// Whether the pass holds the factors file open and buffered (default).
extern bool tiny_prime_buffering;
void phase1_prime(uint64_t p);
void phase1_prime_by_period(uint64_t p);
uint32_t phase1_hit(uint32_t n, int s, uint64_t p);
