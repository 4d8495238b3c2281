// Process-wide settings and run values, and their defaults.
#include "run/settings.h"

settings_record settings;
uint64_t range_start = 0;
uint32_t factor_count = 0;

namespace {
// Defaults in force before the options are parsed.
settings_record default_settings() {
    settings_record s{};
    s.nmin = 0;
    s.nmax = nmax_not_given;
    s.input_file = "sieve.txt";
    s.save_interval = 3600;
    s.threads = 1;
    return s;
}
} // namespace

// Puts every setting and run value back to its default.
void reset_settings() {
    settings = default_settings();
    range_start = 0;
    factor_count = 0;
}

// The settings hold their defaults from the start of the process.
[[maybe_unused]] static const int settings_initialised = (reset_settings(), 0);
