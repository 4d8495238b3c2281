// Powers-table fill of the x86-64 code paths: the same table as the scalar
// fill_powers_table, with the four products of each pass by x^4 written as
// four independent chains (estimates, then products, then corrections), so
// their latencies overlap.  Each product uses the double quotient estimate
// (a*r)*b with the reciprocal of the modulus record and rounding toward
// zero in force: the true quotient or one below it.
#include "engine/kernels/kernels.h"

// Fills powers[1..] from powers[0] = x: x^2, x^3, x^4 one after the other,
// passes of four products by x^4 up to lmin, then one product per ladder
// value.  Scope open, p < 2^31, every ladder value at most lmin.
void fill_powers_table_x64(int64_t* powers, uint32_t lmin, const uint32_t* ladder, uint32_t llen,
                           const modulus_record* mod) {
    const modulus_record m = *mod;
    const double r = m.r;
    const uint64_t p = m.p;
    const int64_t x = powers[0];
    powers[1] = mulmod_reciprocal(x, x, &m);
    powers[2] = mulmod_reciprocal(powers[1], x, &m);
    powers[3] = mulmod_reciprocal(powers[2], x, &m);

    const uint64_t x4 = static_cast<uint64_t>(powers[3]);
    const double f4 = static_cast<double>(powers[3]);
    // A 64-bit index cannot wrap even for lmin near 2^32.
    for (uint64_t i = 4; i <= lmin; i += 4) {
        const int64_t* in = powers + i - 4;
        const uint64_t a0 = static_cast<uint64_t>(in[0]), a1 = static_cast<uint64_t>(in[1]);
        const uint64_t a2 = static_cast<uint64_t>(in[2]), a3 = static_cast<uint64_t>(in[3]);
        const double e0 = (static_cast<double>(in[0]) * r) * f4;
        const double e1 = (static_cast<double>(in[1]) * r) * f4;
        const double e2 = (static_cast<double>(in[2]) * r) * f4;
        const double e3 = (static_cast<double>(in[3]) * r) * f4;
        const uint64_t t0 = a0 * x4 - static_cast<uint64_t>(static_cast<int64_t>(e0)) * p;
        const uint64_t t1 = a1 * x4 - static_cast<uint64_t>(static_cast<int64_t>(e1)) * p;
        const uint64_t t2 = a2 * x4 - static_cast<uint64_t>(static_cast<int64_t>(e2)) * p;
        const uint64_t t3 = a3 * x4 - static_cast<uint64_t>(static_cast<int64_t>(e3)) * p;
        int64_t* out = powers + i;
        out[0] = reduce_once(t0, p);
        out[1] = reduce_once(t1, p);
        out[2] = reduce_once(t2, p);
        out[3] = reduce_once(t3, p);
    }

    const int64_t top = powers[lmin];
    for (uint32_t j = 0; j < llen; j++)
        powers[lmin + 1 + ladder[j]] = mulmod_reciprocal(top, powers[ladder[j]], &m);
}
