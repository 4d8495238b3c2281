// Portable row kernel of the lane walk, for any lane count, and its fixed
// two-, four- and six-lane forms.
//
// The K accumulators walk rows of K exponents followed by K gap indices.
// The walk runs from a row down to row 0: each accumulator is multiplied
// by the power that steps over its lane's gap, and the walk stops at the
// first row where some lane may have hit, so the step can test that row
// exactly.  A lane is a candidate when its accumulator equals its
// exponent, or when the exponent is at least p and the accumulator equals
// exponent - p (exponents of the lane walk lie below 2p).  This is the
// reference that every processor-specific kernel must match row for row
// and accumulator for accumulator; it has no software prefetch, so it also
// serves as its own prefetching variant.
#include "engine/kernels/kernels.h"

// Body shared by every lane count; the fixed-count wrappers pass a constant
// so the lane loops unroll.  lanes <= 8; gap indices within the filled
// powers table; v below the row count; scope open.
__attribute__((always_inline)) static inline int32_t
portable_walk(int64_t* accumulators, const uint32_t* rows, const int64_t* powers, int32_t v,
              const modulus_record* mod, uint32_t lanes) {
    const modulus_record m = *mod;
    int64_t a[8];
    for (uint32_t k = 0; k < lanes; k++)
        a[k] = accumulators[k];
    int32_t row_index = v - 1;
    for (; row_index >= 0; row_index--) {
        const uint32_t* row = lane_row(rows, lanes, static_cast<uint32_t>(row_index));
        const uint32_t* gap = row + lanes;
        for (uint32_t k = 0; k < lanes; k++)
            a[k] = mulmod_reciprocal(a[k], powers[gap[k]], &m);
        bool candidate = false;
        for (uint32_t k = 0; k < lanes; k++) {
            uint64_t e = row[k];
            if (a[k] == static_cast<int64_t>(e) ||
                (e >= m.p && a[k] == static_cast<int64_t>(e - m.p)))
                candidate = true;
        }
        if (candidate) break;
    }
    for (uint32_t k = 0; k < lanes; k++)
        accumulators[k] = a[k];
    return row_index < 0 ? -1 : row_index;
}

// Any lane count from 1 to 8.
int32_t lane_kernel_portable(int64_t* accumulators, const uint32_t* rows, const int64_t* powers,
                             int32_t v, const modulus_record* m, uint32_t lanes) {
    return portable_walk(accumulators, rows, powers, v, m, lanes);
}

int32_t lane_kernel_portable_2(int64_t* accumulators, const uint32_t* rows, const int64_t* powers,
                               int32_t v, const modulus_record* m) {
    return portable_walk(accumulators, rows, powers, v, m, 2);
}

int32_t lane_kernel_portable_4(int64_t* accumulators, const uint32_t* rows, const int64_t* powers,
                               int32_t v, const modulus_record* m) {
    return portable_walk(accumulators, rows, powers, v, m, 4);
}

int32_t lane_kernel_portable_6(int64_t* accumulators, const uint32_t* rows, const int64_t* powers,
                               int32_t v, const modulus_record* m) {
    return portable_walk(accumulators, rows, powers, v, m, 6);
}
