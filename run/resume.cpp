// Resuming an interrupted range: the checkpoint gives the prime to go on
// from, but the term table was read from the input sieve, which still
// holds the terms the interrupted run removed before it stopped.  Left in,
// they would survive into the final sieve whenever the input is not the
// output sieve.  The run therefore continues from the sieve saved with the
// checkpoint (the output sieve, when it was saved at exactly that prime),
// and removes every term that the factors file records with a verified
// factor inside the range: the factors found after the last save of a
// killed run, or, when there is no saved sieve, all those of the
// interrupted run.  Either way the range ends with the files of an
// uninterrupted run, whatever -i and -o name, and no factor is recorded
// twice.
#include <string>

#include "factors/factors.h"
#include "run/settings.h"
#include "support/support.h"
#include "terms/term_table.h"

// Brings the finished term table up to the checkpoint at p and returns the
// end of the resume line that says how.  Needs range_start and pmax of the
// range.
const char* take_up_interrupted_range(uint64_t p) {
    static std::string note;
    bool saved = settings.output_file && keep_saved_terms(settings.output_file, p);
    uint32_t removed = remove_recorded_factors(settings.factors_file, range_start, settings.pmax);
    note.clear();
    if (saved) note = std::string(" Continuing the sieve saved in `") + settings.output_file + "'.";
    if (!saved || removed > 0)
        note += " Removed " + std::to_string(removed) + (removed == 1 ? " term" : " terms") +
                " with factors in `" + (settings.factors_file ? settings.factors_file : "") + "'.";
    return note.c_str();
}
