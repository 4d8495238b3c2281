// Code paths of the x86-64 build, in the order of the usage text: 4 terms
// in parallel ("Intel", path 1) and 6 terms in parallel ("AMD", path 2).
// Each record lives at the end of its kernel file; this table is the only
// place that lists them.  Both use the double form of the arithmetic.
#include "engine/engine.h"

extern const code_path_record intel_code_path;
extern const code_path_record amd_code_path;

const code_path_record* const code_paths[] = {&intel_code_path, &amd_code_path};
const uint32_t code_path_count = sizeof code_paths / sizeof code_paths[0];
