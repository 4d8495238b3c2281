// Resuming an interrupted range: the checkpoint gives the prime to go on
// from, but the term table was read from the input sieve, which still
// holds the terms the interrupted run removed before it stopped.  Left in,
// they would survive into the final sieve whenever the input is not the
// output sieve.  The run therefore continues from the sieve saved with the
// checkpoint (the output sieve, when it was saved at exactly that prime),
// or, when there is none, removes every term that the factors file records
// with a verified factor inside the range: in either case the range ends
// with the files of an uninterrupted run, whatever -i and -o name.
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
    if (settings.output_file && keep_saved_terms(settings.output_file, p)) {
        note = std::string(" Continuing the sieve saved in `") + settings.output_file + "'.";
        return note.c_str();
    }
    uint32_t removed = remove_recorded_factors(settings.factors_file, range_start, settings.pmax);
    note = " Removed " + std::to_string(removed) + (removed == 1 ? " term" : " terms") +
           " with factors in `" + (settings.factors_file ? settings.factors_file : "") + "'.";
    return note.c_str();
}
