// Process priority, processor affinity and the CPUs available on Linux.
//
// The priority levels of -z/-Z map onto the scheduler: idle scheduling for
// the lowest level (a run that should use only otherwise idle time), nice
// values for the others.  Raising the priority needs privileges the user may
// not have; like every failure here it is ignored, since nothing else in the
// program depends on these settings.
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
    if (setpriority(PRIO_PROCESS, 0, nice_value) != 0) {
        // Ignored: the run goes on at its present priority.
    }
    if (level <= -2) {
        struct sched_param parameters = {};
        parameters.sched_priority = 0;
        if (sched_setscheduler(0, SCHED_IDLE, &parameters) != 0) {
            // Ignored: nice 19 above is the fallback.
        }
    }
}

// Binds the calling thread to processor cpu alone for 0 <= cpu <= 31; any
// other value changes nothing.
void set_affinity(int32_t cpu) {
    if (cpu < 0 || cpu > 31) return;
    cpu_set_t mask;
    CPU_ZERO(&mask);
    CPU_SET(static_cast<unsigned>(cpu), &mask);
    if (sched_setaffinity(0, sizeof mask, &mask) != 0) {
        // Ignored: a processor that does not exist leaves the mask as it was.
    }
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
