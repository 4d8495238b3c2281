// Row kernel of the lane walk for primes past 2^31 (x86-64 build): K lanes
// advanced together on 64-bit Montgomery products (engine/montgomery64.h),
// exact for every odd p < 2^62.
//
// The protocol is the portable kernel's, with the accumulators and the rows
// passed apart: the powers table holds x^(g+1)*R mod p (Montgomery form),
// the accumulators b^-n (or p - b^-n) in normal form, so each product of
// an accumulator and a table entry is again in normal form and is compared
// with the lane's exponent e as it is, and with e - p.  Exponents are below
// 2^32, so for p > 2^32 only A = e can match; e - p then wraps far above
// every residue and the second test never holds.
#include "engine/kernels/kernels.h"

// The walk for a constant lane count.  lanes <= max_lanes; v below the row count;
// accumulators in [0, p); gap indices within the filled table.
__attribute__((always_inline)) static inline int32_t
montgomery64_rows(const uint64_t* powers, uint64_t* accumulators, const uint32_t* rows, int32_t v,
                  const montgomery64_record* m, uint32_t lanes) {
    const uint64_t p = m->p;
    uint64_t a[max_lanes];
    for (uint32_t k = 0; k < lanes; k++)
        a[k] = accumulators[k];
    int32_t i = v - 1;
    for (; i >= 0; i--) {
        const uint32_t* row = rows + 2u * lanes * static_cast<uint32_t>(i);
        const uint32_t* gap = row + lanes;
        for (uint32_t k = 0; k < lanes; k++)
            a[k] = montgomery64_product(a[k], powers[gap[k]], m);
        bool candidate = false;
        for (uint32_t k = 0; k < lanes; k++) {
            const uint64_t e = row[k];
            candidate |= (a[k] == e) | (a[k] == e - p);
        }
        if (candidate) break;
    }
    for (uint32_t k = 0; k < lanes; k++)
        accumulators[k] = a[k];
    return i;
}

// Any lane count from 1 to max_lanes.
int32_t lane_kernel_montgomery64(const uint64_t* powers, uint64_t* accumulators,
                                 const uint32_t* rows, int32_t v, const montgomery64_record* m,
                                 uint32_t lanes) {
    return montgomery64_rows(powers, accumulators, rows, v, m, lanes);
}

int32_t lane_kernel_montgomery64_4(const uint64_t* powers, uint64_t* accumulators,
                                   const uint32_t* rows, int32_t v, const montgomery64_record* m) {
    return montgomery64_rows(powers, accumulators, rows, v, m, 4);
}

int32_t lane_kernel_montgomery64_6(const uint64_t* powers, uint64_t* accumulators,
                                   const uint32_t* rows, int32_t v, const montgomery64_record* m) {
    return montgomery64_rows(powers, accumulators, rows, v, m, 6);
}

int32_t lane_kernel_montgomery64_8(const uint64_t* powers, uint64_t* accumulators,
                                   const uint32_t* rows, int32_t v, const montgomery64_record* m) {
    return montgomery64_rows(powers, accumulators, rows, v, m, 8);
}

int32_t lane_kernel_montgomery64_32(const uint64_t* powers, uint64_t* accumulators,
                                    const uint32_t* rows, int32_t v, const montgomery64_record* m) {
    return montgomery64_rows(powers, accumulators, rows, v, m, 32);
}
