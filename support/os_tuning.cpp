// Process priority, processor affinity and the CPUs available on Linux.
//
// The priority levels of -z/-Z map onto the scheduler: idle scheduling for
// the lowest level (a run that should use only otherwise idle time), nice
// values for the others.  Raising the priority needs privileges the user may
// not have.  Nothing else in the program depends on these settings, so a
// setting the system refuses costs one warning saying what was not done,
// and the run goes on as it was started.
#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/resource.h>

#include "support/support.h"

// Applies priority level (count of -Z minus count of -z); 0 leaves the
// priority as the process was started with.
void set_priority(int level) {
    int nice_value;
    if (level <= -2)
        nice_value = 19;
    else if (level == -1)
        nice_value = 10;
    else if (level == 0)
        return;
    else if (level == 1)
        nice_value = -5;
    else
        nice_value = -10;
    if (setpriority(PRIO_PROCESS, 0, nice_value) != 0)
        warn("Could not %s the priority to nice %d (%s); it is left unchanged.",
             level > 0 ? "raise" : "lower", nice_value, std::strerror(errno));
    if (level <= -2) {
        struct sched_param parameters = {};
        parameters.sched_priority = 0;
        if (sched_setscheduler(0, SCHED_IDLE, &parameters) != 0)
            warn("Could not set idle scheduling (%s); running at nice 19.", std::strerror(errno));
    }
}

// Binds the calling thread to processor cpu alone for 0 <= cpu <= 31; any
// other value, and a processor the system does not offer, change nothing
// and warn.
void set_affinity(int32_t cpu) {
    bool bound = false;
    if (cpu >= 0 && cpu <= 31) {
        cpu_set_t mask;
        CPU_ZERO(&mask);
        CPU_SET(static_cast<unsigned>(cpu), &mask);
        bound = sched_setaffinity(0, sizeof mask, &mask) == 0;
    }
    if (!bound) warn("Could not bind to processor %d; the affinity is left unchanged.", cpu);
}

// The mask is the one threads started from here inherit; an unreadable
// mask counts as one CPU, which keeps the run single-threaded.
uint32_t available_cpu_count() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) != 0) return 1;
    int count = CPU_COUNT(&mask);
    return count > 0 ? static_cast<uint32_t>(count) : 1u;
}
