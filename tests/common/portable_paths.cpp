// Portable code-path records for the engine tests (see portable_paths.h).
#include "common/portable_paths.h"

#include "engine/kernels/kernels.h"

// Supplies a constant table of three records that differ only in lane count and matching kernel:
// index i holds 2*(i + 1) lanes.
const code_path_record portable_paths[3] = {
    {"", 2, lane_kernel_portable_2, lane_kernel_portable_2, powmod, fill_powers_table, nullptr,
     nullptr},
    {"", 4, lane_kernel_portable_4, lane_kernel_portable_4, powmod, fill_powers_table, nullptr,
     nullptr},
    {"", 6, lane_kernel_portable_6, lane_kernel_portable_6, powmod, fill_powers_table, nullptr,
     nullptr},
};
