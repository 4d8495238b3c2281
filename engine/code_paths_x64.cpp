// Code paths of the x86-64 build, in the order of the usage text: 4 terms
// in parallel ("Intel", path 1), 6 terms in parallel ("AMD", path 2) and
// 32 terms in parallel (AVX2, path 3).  Each record lives at the end of its
// kernel file (the AVX2 record at the end of its lane walk,
// lane_walk_montgomery_x64.cpp); this table is the only place that lists
// them.  The first two walk in the double form of the reciprocal
// arithmetic, the AVX2 path in Montgomery form with the double form's
// direct walk.
#include "engine/engine.h"

extern const code_path_record intel_code_path;
extern const code_path_record amd_code_path;
extern const code_path_record avx2_code_path;

const code_path_record* const code_paths[] = {&intel_code_path, &amd_code_path, &avx2_code_path};
const uint32_t code_path_count = sizeof code_paths / sizeof code_paths[0];
