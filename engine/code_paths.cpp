// Choice of the code path: the build's table of path records
// (code_paths_x64.cpp or code_paths_x86.cpp) looked up by number, or by
// each record's own test of the running processor.
#include "engine/engine.h"
#include "run/settings.h"

bool runs_everywhere() {
    return true;
}

const code_path_record* find_code_path(int number) {
    for (uint32_t i = 0; i < code_path_count; i++)
        if (code_paths[i]->number == number) return code_paths[i];
    return nullptr;
}

// The first path in table order that is the processor's default; the
// table's records are written so that exactly one of them is.
const code_path_record* default_code_path() {
    for (uint32_t i = 0; i < code_path_count; i++)
        if (code_paths[i]->chosen_by_default()) return code_paths[i];
    return code_paths[0];
}

const code_path_record* chosen_code_path() {
    const code_path_record* path = find_code_path(settings.code_path);
    return path != nullptr ? path : find_code_path(1);
}
