// Fuzz target of the known-factors reader.  Each input is the -k file for a
// small unfinished base-2 table (both signs, n = 2..40 and a few large
// exponents, in arrival order).  After the reader returns, the table must
// hold a subset of its terms in their old order, with no removal mark left.
//
// Every verification the reader makes is checked against exact 128-bit
// arithmetic: factor_divides is wrapped at link time (-Wl,--wrap), so a
// factor line that the build's floating-point arithmetic judges wrongly,
// which would remove a term without a factor or stop a run over a true
// one, shows as a crash.
#include <cstdint>
#include <vector>

#include "engine/engine.h"
#include "factors/factors.h"
#include "fuzz_harness.h"
#include "run/settings.h"
#include "support/support.h"
#include "terms/term_table.h"

// factor_divides(unsigned int, int, unsigned long) of the x86-64 build.
extern "C" bool __real__Z14factor_dividesjim(uint32_t n, int s, uint64_t p);

namespace {

// n*b^n + c mod p == 0, exactly.
bool reference_divides(uint32_t n, int s, uint64_t p) {
    typedef unsigned __int128 u128;
    u128 result = 1 % p;
    u128 x = terms.base % p;
    for (uint32_t e = n; e != 0; e >>= 1) {
        if (e & 1u) result = result * x % p;
        x = x * x % p;
    }
    u128 term = result * (n % p) % p;
    u128 c = sign_value[s] > 0 ? 1 : p - 1;
    return (term + c) % p == 0;
}

const std::vector<uint32_t>& table_exponents() {
    static std::vector<uint32_t> list;
    if (list.empty()) {
        for (uint32_t n = 40; n >= 2; n--)
            list.push_back(n);
        for (uint32_t n : {1000u, 65537u, 1000000u, 4294967295u})
            list.push_back(n);
    }
    return list;
}

void set_up_table() {
    reset_settings();
    fuzz_clear_term_table();
    terms.base = 2;
    for (uint32_t n : table_exponents()) {
        add_term(n, -1);
        add_term(n, +1);
    }
}

void remove_step(void* context) {
    remove_known_factors(static_cast<const char*>(context));
}

// What is left of each sign is the original list with some terms taken out.
void check_table() {
    const std::vector<uint32_t>& all = table_exponents();
    for (int s = 0; s < 2; s++) {
        uint32_t count = terms.term_count[s];
        FUZZ_CHECK(count <= all.size(), "sign %d grew to %u terms", s, count);
        size_t k = 0;
        for (uint32_t j = 0; j < count; j++) {
            uint32_t n = terms.exponents[s][j];
            FUZZ_CHECK(n != 0, "removal mark left at entry %u of sign %d", j, s);
            while (k < all.size() && all[k] != n)
                k++;
            FUZZ_CHECK(k < all.size(), "sign %d: exponent %u out of order or unknown", s, n);
            k++;
        }
    }
}

} // namespace

extern "C" bool __wrap__Z14factor_dividesjim(uint32_t n, int s, uint64_t p) {
    bool divides = __real__Z14factor_dividesjim(n, s, p);
    bool expected = reference_divides(n, s, p);
    FUZZ_CHECK(divides == expected, "factor_divides(%u, %d, %llu) is %d, exactly %d: %s", n, s,
               static_cast<unsigned long long>(p), divides, expected, term_text(n, s));
    return divides;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_init();
    // The harness's own arithmetic: 3 | 2*2^2+1 = 9, 23 = 3*2^3-1, 3 does not
    // divide 2*2^2-1 = 7.
    terms.base = 2;
    FUZZ_CHECK(reference_divides(2, 1, 3) && reference_divides(3, 0, 23) &&
                   !reference_divides(2, 0, 3),
               "reference arithmetic");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = fuzz_path("known.txt");
    fuzz_write_file(path, data, size);
    set_up_table();
    if (fuzz_run(remove_step, const_cast<char*>(path.c_str()))) check_table();
    fuzz_clear_term_table();
    return 0;
}
