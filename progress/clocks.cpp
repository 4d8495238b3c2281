// Clocks: processor time and elapsed time in seconds, each a system clock
// plus a settable offset, so a run resumed from a checkpoint counts on from
// the stored values; and a 32-bit millisecond clock for the rates of the
// status line.  Processor time is the process's user plus system time
// (CLOCK_PROCESS_CPUTIME_ID); elapsed and millisecond time come from the
// wall clock (CLOCK_REALTIME).  Only differences and offsets are used, so
// the epochs drop out.
#include <ctime>

#include "progress/progress.h"

namespace {

double cpu_offset = 0.0;
double elapsed_offset = 0.0;

// Seconds of the given clock as a double (nanosecond resolution is kept to
// well below a millisecond for any wall-clock value).
double clock_secs(clockid_t id) {
    timespec ts{};
    if (clock_gettime(id, &ts) != 0) return 0.0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

} // namespace

// Processor time of the process plus the offset.
double read_cpu_secs() {
    return clock_secs(CLOCK_PROCESS_CPUTIME_ID) + cpu_offset;
}

// The processor-time clock reads x now and counts on from there.
void set_cpu_secs(double x) {
    cpu_offset = x - clock_secs(CLOCK_PROCESS_CPUTIME_ID);
}

// Wall-clock seconds plus the offset.
double read_elapsed_secs() {
    return clock_secs(CLOCK_REALTIME) + elapsed_offset;
}

// The elapsed clock reads x now and counts on from there.
void set_elapsed_secs(double x) {
    elapsed_offset = x - clock_secs(CLOCK_REALTIME);
}

// Wall-clock milliseconds, low 32 bits: wraps, only differences are meaningful.
uint32_t read_msecs() {
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
    uint64_t ms =
        static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}
