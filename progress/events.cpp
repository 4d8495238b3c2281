// Events: nine flag slots raised by the timer poll, the found-factor
// handler, the run driver and the signal handler, and acted upon only at
// prime boundaries, when the prime generator calls process_events with the
// prime it is about to deliver.  The signal handler only sets a slot and
// the pending flag (slot first); the calendar clock is read once per block
// of primes by poll_timers.  A stop by a signal writes the final report and
// save, puts back the signal's previous disposition and raises the signal
// again, so the process ends as that signal ends it.
//
// A closed standard output (the reader of a pipe gone, as with `| head')
// is caught the same way from the very start of the process: SIGPIPE only
// raises its event, so the write that met the closed output and every
// later one fail quietly, and at the next prime the run stops with its
// final report and save and then ends by SIGPIPE.  Without this the first
// factor or status line after the close would end the process on the spot,
// with no save.
#include <csignal>
#include <cstdio>
#include <ctime>

#include "primes/primes.h"
#include "progress/progress.h"
#include "run/settings.h"
#include "support/support.h"

volatile std::sig_atomic_t event_flags[event_slot_count] = {1, 0, 0, 0, 0, 0, 0, 0, 0};
volatile std::sig_atomic_t event_pending = 1;
int run_phase = 0;
uint64_t next_report_time = 0;
uint64_t next_save_time = 0;

namespace {

// Status lines come every minute; saves every settings.save_interval seconds.
constexpr uint32_t report_interval = 60;

// Signals caught by the start event, in the order they are installed;
// SIGHUP only in the build that handles it.
const int handled_signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int handled_count = build_handles_sighup ? 3 : 2;

// Disposition each handled signal had before the start event.
struct sigaction saved_dispositions[handled_count];
bool dispositions_saved = false;
// Disposition of SIGPIPE before catch_closed_output.
struct sigaction saved_pipe_disposition;
bool pipe_disposition_saved = false;

// Calendar seconds in 64 bits: a deadline now + interval never wraps, so a
// huge save interval means no periodic save rather than a save per block.
uint64_t calendar_now() {
    return static_cast<uint64_t>(std::time(nullptr));
}

// Installs on_signal for every handled signal, keeping the disposition it
// replaces; a signal the program was started with ignored stays ignored.
void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < handled_count; i++) {
        if (sigaction(handled_signals[i], &action, &saved_dispositions[i]) != 0) {
            // Not catchable here: the signal keeps whatever it had.
            sigaction(handled_signals[i], nullptr, &saved_dispositions[i]);
            continue;
        }
        if (saved_dispositions[i].sa_handler == SIG_IGN)
            sigaction(handled_signals[i], &saved_dispositions[i], nullptr);
    }
    dispositions_saved = true;
}

// Puts back the disposition sig had before the start event (the default
// when the start event has not been handled).
void restore_disposition(int sig) {
    if (sig == SIGPIPE && pipe_disposition_saved) {
        sigaction(sig, &saved_pipe_disposition, nullptr);
        return;
    }
    for (int i = 0; i < handled_count; i++) {
        if (handled_signals[i] != sig) continue;
        if (dispositions_saved) {
            sigaction(sig, &saved_dispositions[i], nullptr);
            return;
        }
    }
    std::signal(sig, SIG_DFL);
}

// Final report and save at p, then the signal once more with its previous
// disposition.  Returns only when that disposition lets the process go on.
// A new sieve that is not built yet is not saved: its empty term table
// would replace the output sieve, and a checkpoint would claim its primes.
void stop_by_signal(int sig, const char* reason, uint64_t p) {
    if (run_phase == phase_new_sieve || run_phase == phase_new_sieve_primes)
        report_unsaved_stop(reason, p);
    else
        report_stop(reason, p);
    // A process ended by a signal does not flush its streams; the stop report
    // must still reach standard output when that is a file or a pipe.
    std::fflush(stdout);
    // The process ends without its exit handlers: the run's lock files go now.
    release_run_locks();
    restore_disposition(sig);
    std::raise(sig);
}

} // namespace

// Sets slot k (0..7), then the pending flag; safe in a signal handler.
void raise_event(int k) {
    event_flags[k] = 1;
    event_pending = 1;
}

// Slot k (0..7) as it was; the slot is cleared.  A clear slot is left
// untouched, so a signal landing between the test and the clear is kept.
int take_event(int k) {
    if (event_flags[k] == 0) return 0;
    event_flags[k] = 0;
    return 1;
}

// Signal handler: raises the stop event of the signal and nothing else.
void on_signal(int sig) {
    if (sig == SIGINT)
        raise_event(event_sigint);
    else if (sig == SIGTERM)
        raise_event(event_sigterm);
    else if (build_handles_sighup && sig == SIGHUP)
        raise_event(event_sighup);
    else if (sig == SIGPIPE)
        raise_event(event_output_closed);
}

// Catches SIGPIPE for the rest of the process (see the top of the file).
// A process started with SIGPIPE ignored keeps it ignored: its writes to a
// closed output fail quietly and the run goes on.
void catch_closed_output() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGPIPE, nullptr, &saved_pipe_disposition) != 0) return;
    pipe_disposition_saved = true;
    if (saved_pipe_disposition.sa_handler == SIG_IGN) return;
    sigaction(SIGPIPE, &action, nullptr);
}

// Called after each block of primes: raises the save event and then the
// report event when their deadlines have come.
void poll_timers() {
    uint64_t now = calendar_now();
    if (now >= next_save_time) {
        next_save_time = now + settings.save_interval;
        raise_event(event_save);
    }
    if (now >= next_report_time) {
        next_report_time = now + report_interval;
        raise_event(event_report);
    }
}

// Rates are measured from p onwards; both deadlines start again from now.
void restart_timers(uint64_t p) {
    rate_baseline.p = p;
    rate_baseline.primes_done = primes_done;
    rate_baseline.msecs = read_msecs();
    uint64_t now = calendar_now();
    next_save_time = now + settings.save_interval;
    next_report_time = now + report_interval;
}

// Acts on every pending event with p, the prime about to be sieved (all
// primes below it are finished).  The pending flag is cleared first, so a
// signal arriving meanwhile is handled at the next prime.
void process_events(uint64_t p) {
    event_pending = 0;
    if (take_event(event_start)) {
        install_signal_handlers();
        restart_timers(p);
    }
    if (take_event(event_timer_restart)) restart_timers(p);
    if (take_event(event_sigterm)) stop_by_signal(SIGTERM, "SIGTERM was received", p);
    if (take_event(event_sigint)) stop_by_signal(SIGINT, "SIGINT was received", p);
    // The slot is cleared in both builds; only the build that handles
    // SIGHUP stops on it.
    if (take_event(event_sighup) && build_handles_sighup)
        stop_by_signal(SIGHUP, "SIGHUP was received", p);
    if (take_event(event_output_closed)) stop_by_signal(SIGPIPE, "standard output was closed", p);
    if (take_event(event_report_soon)) next_report_time = calendar_now();
    if (take_event(event_report)) report_progress(p);
    // The sieve goes first and the checkpoint follows only when the sieve
    // was saved: a checkpoint must never be ahead of the saved sieve, or a
    // run resumed from that sieve (-i and -o naming one file) would skip the
    // primes between and keep the terms they factor.
    if (take_event(event_save) && run_phase >= phase_sieve) {
        advance_checkpoint(save_sieve(0, p), p);
    }
}

// Start values of the event machinery; signals get back the dispositions
// the start event replaced.
void reset_events() {
    if (dispositions_saved)
        for (int i = 0; i < handled_count; i++)
            sigaction(handled_signals[i], &saved_dispositions[i], nullptr);
    dispositions_saved = false;
    for (int k = 0; k < event_slot_count; k++)
        event_flags[k] = 0;
    event_flags[event_start] = 1;
    event_pending = 1;
    run_phase = phase_start;
    next_report_time = 0;
    next_save_time = 0;
}
