// The save of the output sieve as the event machinery sees it: one function
// pointer, registered by the run driver, called by the stop report and the
// save event.  Keeps progress/ below the term set's file formats.
#include "progress/progress.h"

namespace {

sieve_save_fn registered_save = nullptr;

} // namespace

void register_sieve_save(sieve_save_fn save) {
    registered_save = save;
}

bool save_sieve(int screen_level, uint64_t p) {
    return registered_save != nullptr ? registered_save(screen_level, p) : true;
}
