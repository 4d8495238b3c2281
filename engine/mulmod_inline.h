// Inline modular product of the build's form (see engine/engine.h).
#pragma once
