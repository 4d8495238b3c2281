// Fuzz target of the ABC sieve file reader.  Each input is read as a sieve
// file twice: with the default settings, and as with -b 2 -C -n 10
// -N 100000 -p 1000 -m -l 32.  Whatever it reads must respect the filters; a
// table that reads without error is then finished, its layout checked
// (ascending entries, real first and last entries, dummies eliminated,
// gaps in units of gmul), written back as an ABC file, and that file read
// and finished again, which must give the same live terms.
#include <cstdint>
#include <vector>

#include "fuzz_harness.h"
#include "primes/primes.h"
#include "run/settings.h"
#include "support/support.h"
#include "terms/term_table.h"

namespace {

struct abc_case {
    std::string path;
    bool restricted; // the -b 2 -C -n 10 -N 100000 -p 1000 -m settings
};

void apply_settings(const abc_case& c) {
    reset_settings();
    fuzz_clear_term_table();
    // The automatic dummy limit is capped through the L1 size (in KiB).  The
    // restricted settings use the default size; their -N bounds the span.
    // Without -N a span of 2^32 would take a million dummies per input at
    // that size, so the cap is raised far above the spans the fuzzer makes.
    l1_cache_kb = c.restricted ? build_default_l1_kb : (1u << 20);
    if (c.restricted) {
        settings.base = 2;
        settings.cullen = 1;
        settings.nmin = 10;
        settings.nmax = 100000;
        settings.pmin = 1000;
        settings.multisieve = 1;
        terms.sign_enabled[0] = 0;
    }
}

void read_step(void* context) {
    read_abc_file(static_cast<abc_case*>(context)->path.c_str());
}
void finish_step(void*) {
    finish_term_table();
}

// Every term kept passes the exponent filter and the sign selection.
void check_loaded(const abc_case& c) {
    for (int s = 0; s < 2; s++) {
        uint32_t count = terms.term_count[s];
        FUZZ_CHECK(count == 0 || terms.sign_enabled[s], "sign %d not in use but holds terms", s);
        for (uint32_t j = 0; j < count; j++) {
            uint32_t n = terms.exponents[s][j];
            FUZZ_CHECK(n >= settings.nmin && n <= settings.nmax, "exponent %u outside the filter",
                       n);
        }
    }
    if (terms.term_count[0] + terms.term_count[1] != 0) {
        FUZZ_CHECK(terms.base >= 2, "terms kept with base %u", terms.base);
        if (c.restricted) FUZZ_CHECK(terms.base == 2, "-b 2 kept terms of base %u", terms.base);
    }
}

// Layout of a finished table.
void check_finished() {
    FUZZ_CHECK(terms.gmul >= 1, "gmul is 0");
    uint32_t gmax = 0;
    uint32_t lowest = UINT32_MAX, highest = 0;
    for (int s = 0; s < 2; s++) {
        uint32_t count = terms.term_count[s];
        if (count == 0) continue;
        uint32_t entries = terms.entry_count[s];
        const uint32_t* n = terms.exponents[s];
        const uint32_t* eliminated = terms.eliminated[s];
        FUZZ_CHECK(count >= build_min_terms, "finished with %u terms of sign %d", count, s);
        FUZZ_CHECK(entries >= count && entries <= build_max_entries, "entry count %u", entries);
        FUZZ_CHECK(!test_bit(eliminated, 0) && !test_bit(eliminated, entries - 1),
                   "first or last entry is a dummy");
        uint32_t dummies = 0;
        for (uint32_t j = 0; j < entries; j++)
            dummies += test_bit(eliminated, j) ? 1u : 0u;
        FUZZ_CHECK(dummies == entries - count, "%u dummies for %u entries, %u terms", dummies,
                   entries, count);
        FUZZ_CHECK(eliminated[(entries + 31) / 32] == 0xFFFFFFFFu, "bitmap sentinel missing");
        for (uint32_t j = 0; j + 1 < entries; j++) {
            FUZZ_CHECK(n[j] < n[j + 1], "entries %u and %u not ascending: %u %u", j, j + 1, n[j],
                       n[j + 1]);
            uint32_t d = n[j + 1] - n[j];
            FUZZ_CHECK(d % terms.gmul == 0, "distance %u not a multiple of gmul %u", d, terms.gmul);
            FUZZ_CHECK(terms.gaps[s][j] == d / terms.gmul - 1, "gap %u wrong", j);
            if (terms.gaps[s][j] > gmax) gmax = terms.gaps[s][j];
        }
        if (n[0] < lowest) lowest = n[0];
        if (n[entries - 1] > highest) highest = n[entries - 1];
    }
    FUZZ_CHECK(gmax == terms.gmax, "gmax %u, largest gap %u", terms.gmax, gmax);
    FUZZ_CHECK(settings.nmin == lowest && settings.nmax == highest, "nmin/nmax not the extremes");
}

struct live_term {
    uint32_t n;
    int c;
    bool operator==(const live_term& o) const { return n == o.n && c == o.c; }
};

void collect_term(uint32_t n, int c, void* context) {
    static_cast<std::vector<live_term>*>(context)->push_back(live_term{n, c});
}

std::vector<live_term> live_terms() {
    std::vector<live_term> list;
    uint32_t calls = for_each_live_term(collect_term, &list);
    FUZZ_CHECK(calls == list.size(), "for_each_live_term count");
    return list;
}

void run_case(abc_case& c) {
    apply_settings(c);
    if (!fuzz_run(read_step, &c)) return;
    check_loaded(c);
    if (!fuzz_run(finish_step, nullptr)) return;
    check_finished();

    std::vector<live_term> before = live_terms();
    uint32_t base = terms.base;
    uint64_t sieved_to = settings.pmin;
    abc_case again{fuzz_path("written.txt"), c.restricted};
    write_abc_file(1, sieved_to, again.path.c_str());

    apply_settings(again);
    FUZZ_CHECK(fuzz_run(read_step, &again), "written sieve file not read back");
    FUZZ_CHECK(fuzz_run(finish_step, nullptr), "written sieve file not finished");
    FUZZ_CHECK(terms.base == base, "base %u read back as %u", base, terms.base);
    FUZZ_CHECK(settings.pmin == sieved_to, "sieved-to prime not read back");
    FUZZ_CHECK(live_terms() == before, "written sieve file reads back other terms");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    abc_case c{fuzz_path("sieve.txt"), false};
    fuzz_write_file(c.path, data, size);
    run_case(c);
    c.restricted = true;
    run_case(c);
    fuzz_clear_term_table();
    return 0;
}
