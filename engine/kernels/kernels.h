// Row kernels of the lane walk, one source group per code path, each plain
// and with one non-temporal prefetch per row.  All of them keep the portable
// contract: on entry the header accumulators hold the values of row v; the
// kernel advances them row by row and returns the first row i < v where a
// lane has A = e, or e >= p and A = e - p, storing the accumulators back
// first; -1 after row 0.
#pragma once

#include <cstdint>

#include "engine/engine.h"

// Portable kernel for any lane count (reference for every variant).
int32_t lane_kernel_portable(const int64_t* powers, int64_t* record, int32_t v, uint64_t p,
                             uint32_t lanes);
int32_t lane_kernel_portable_2(const int64_t* powers, int64_t* record, int32_t v, uint64_t p);
int32_t lane_kernel_portable_4(const int64_t* powers, int64_t* record, int32_t v, uint64_t p);
int32_t lane_kernel_portable_6(const int64_t* powers, int64_t* record, int32_t v, uint64_t p);
