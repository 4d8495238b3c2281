// Code-path records with the portable kernels for two, four and six lanes,
// so the engine tests can run every lane count outside the build's own
// paths.  They carry no step or run function.
#pragma once

#include "engine/engine.h"

extern const code_path_record portable_paths[3];
