// Processor identification and cache sizes.
//
// cpuid answers go through the replaceable cpuid_source, so the decisions
// made on them (code path, prefetch, cache sizes) can be checked against
// made-up processors.  Intel processors describe their caches by one-byte
// descriptors of leaf 2, looked up in a table; other vendors (and Intel
// processors whose descriptors say nothing) give the sizes in the extended
// leaves 0x80000005 (L1 data) and 0x80000006 (L2).  Implausible sizes are
// dropped in favour of the build's defaults; -l and -L override, rounded up
// to a power of two, while detected sizes are kept as the processor gives them.
#include <cpuid.h>

#include "support/support.h"

uint32_t l1_cache_kb = build_default_l1_kb;
uint32_t l2_cache_kb = build_default_l2_kb;

// The real instruction, subleaf 0 (leaf 7 has subleaves; the others
// ignore it).
static void real_cpuid(uint32_t leaf, cpu_registers* out) {
    unsigned a, b, c, d;
    __cpuid_count(leaf, 0, a, b, c, d);
    out->eax = a;
    out->ebx = b;
    out->ecx = c;
    out->edx = d;
}

void (*cpuid_source)(uint32_t leaf, cpu_registers* out) = real_cpuid;

// The four registers cpuid leaves for leaf.
cpu_registers cpu_identify(uint32_t leaf) {
    cpu_registers r = {0, 0, 0, 0};
    cpuid_source(leaf, &r);
    return r;
}

// Vendor registers in the reading order ebx, edx, ecx.
static bool spells_amd(const cpu_registers& r) {
    return r.ebx == 0x68747541u && r.edx == 0x69746E65u && r.ecx == 0x444D4163u;
}
static bool spells_intel(const cpu_registers& r) {
    return r.ebx == 0x756E6547u && r.edx == 0x49656E69u && r.ecx == 0x6C65746Eu;
}

// 1 when the processor has SSE2 (leaf 1, edx bit 26).
int has_sse2() {
    if (cpu_identify(0).eax == 0) return 0;
    return static_cast<int>((cpu_identify(1).edx >> 26) & 1);
}

// 1 when the vendor is AuthenticAMD.
int is_amd() {
    return spells_amd(cpu_identify(0)) ? 1 : 0;
}

// 1 when the processor has AVX2 (leaf 7 ebx bit 5, with AVX in leaf 1 ecx
// bit 28) and the system saves the 256-bit registers: OSXSAVE (leaf 1 ecx
// bit 27) and the SSE and AVX state bits (1 and 2) of XCR0.
int has_avx2() {
    if (cpu_identify(0).eax < 7) return 0;
    const uint32_t features = cpu_identify(1).ecx;
    if (((features >> 27) & 1) == 0 || ((features >> 28) & 1) == 0) return 0;
    if (((cpu_identify(7).ebx >> 5) & 1) == 0) return 0;
    uint32_t low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    (void)high;
    return (low & 6u) == 6u ? 1 : 0;
}

// 1 when software prefetch is available: SSE (leaf 1, edx bit 25), or an AMD
// processor's extended feature bit 30 (3DNow!, which brings prefetch).
int has_prefetch() {
    if (cpu_identify(0).eax != 0 && ((cpu_identify(1).edx >> 25) & 1) != 0) return 1;
    cpu_registers extended = cpu_identify(0x80000000u);
    if (extended.eax > 0x80000000u && spells_amd(extended))
        return static_cast<int>((cpu_identify(0x80000001u).edx >> 30) & 1);
    return 0;
}

// 1 when the processor has AVX2 and FMA and the system saves the 256-bit
// registers (the compiler's own test, which reads xgetbv).  Used only to
// choose forms of the large-prime arithmetic, never to choose a code path.
int has_avx2_fma() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? 1 : 0;
}

// Size in KiB set by a leaf 2 descriptor byte; level 1 for the L1 data cache,
// 2 for L2.
struct cache_descriptor {
    uint8_t code;
    uint8_t level;
    uint16_t kb;
};

static const cache_descriptor descriptors[] = {
    {0x0A, 1, 8},   {0x0C, 1, 16},   {0x2C, 1, 32},   {0x60, 1, 16},   {0x66, 1, 8},
    {0x67, 1, 16},  {0x68, 1, 32},   {0x39, 2, 128},  {0x3A, 2, 192},  {0x3B, 2, 128},
    {0x3C, 2, 256}, {0x3D, 2, 384},  {0x3E, 2, 512},  {0x41, 2, 128},  {0x42, 2, 256},
    {0x43, 2, 512}, {0x44, 2, 1024}, {0x45, 2, 2048}, {0x49, 2, 4096}, {0x78, 2, 1024},
    {0x79, 2, 128}, {0x7A, 2, 256},  {0x7B, 2, 512},  {0x7C, 2, 1024}, {0x7D, 2, 2048},
    {0x7F, 2, 512}, {0x82, 2, 256},  {0x83, 2, 512},  {0x84, 2, 1024}, {0x85, 2, 2048},
    {0x86, 2, 512}, {0x87, 2, 1024},
};

static void apply_descriptor(uint32_t code, uint32_t* l1, uint32_t* l2) {
    for (const cache_descriptor& d : descriptors) {
        if (d.code != code) continue;
        if (d.level == 1)
            *l1 = d.kb;
        else
            *l2 = d.kb;
        return;
    }
}

// Reads the descriptor bytes of as many leaf 2 passes as the processor asks
// for; a later byte overrides an earlier one.
static void read_descriptors(uint32_t* l1, uint32_t* l2) {
    for (uint32_t passes = 0;; passes++) {
        cpu_registers r = cpu_identify(2);
        if ((r.eax & 0xFF) <= passes) return;
        const uint32_t words[4] = {r.eax, r.ebx, r.ecx, r.edx};
        for (int w = 0; w < 4; w++) {
            // Bit 31 set: the register holds no descriptors.
            if ((words[w] >> 31) != 0) continue;
            // The lowest byte of eax is the pass count, not a descriptor.
            for (int byte = w == 0 ? 1 : 0; byte < 4; byte++)
                apply_descriptor((words[w] >> (8 * byte)) & 0xFF, l1, l2);
        }
    }
}

// Smallest power of two not below kb (kb > 0), at most cap.
static uint32_t round_up_capped(uint32_t kb, uint32_t cap) {
    uint64_t size = 1;
    while (size < kb)
        size <<= 1;
    return size > cap ? cap : static_cast<uint32_t>(size);
}

// Sets l1_cache_kb and l2_cache_kb from the -l/-L sizes (0 = not given),
// the processor's own description or the build's defaults, and prints them
// with their sources when verbose.
void find_cache_sizes(uint32_t l1_given, uint32_t l2_given, int verbose) {
    uint32_t l1 = 0, l2 = 0;
    cpu_registers basic = cpu_identify(0);
    if (basic.eax >= 2 && spells_intel(basic)) {
        read_descriptors(&l1, &l2);
        if (l2 == 0 && cpu_identify(0x80000000u).eax > 0x80000005u)
            l2 = cpu_identify(0x80000006u).ecx >> 16;
    } else {
        uint32_t highest = cpu_identify(0x80000000u).eax;
        if (highest > 0x80000004u) l1 = cpu_identify(0x80000005u).ecx >> 24;
        if (highest > 0x80000005u) l2 = cpu_identify(0x80000006u).ecx >> 16;
    }
    if (l1 < 8 || l1 > 1024) l1 = 0;
    if (l2 < 64 || l2 > 8192) l2 = 0;

    const char* l1_source = l1_given != 0 ? "supplied" : l1 != 0 ? "detected" : "default";
    const char* l2_source = l2_given != 0 ? "supplied" : l2 != 0 ? "detected" : "default";
    // Only a size given by option is rounded to a power of two; a size the
    // processor reports (48 KiB L1, 1280 KiB L2) is its real size, and the
    // plausibility bounds above already keep it within the caps.
    if (l1_given != 0) l1 = round_up_capped(l1_given, 1024);
    if (l2_given != 0) l2 = round_up_capped(l2_given, 8192);
    l1_cache_kb = l1 != 0 ? l1 : build_default_l1_kb;
    l2_cache_kb = l2 != 0 ? l2 : build_default_l2_kb;

    // The driver's code-path text ("Intel code path, ") is already on this
    // line; the message's own line feed leaves an empty line after it.
    if (verbose >= 1)
        report_line(1, "L1 data cache %uKb (%s), L2 cache %uKb (%s).\n", l1_cache_kb, l1_source,
                    l2_cache_kb, l2_source);
}
