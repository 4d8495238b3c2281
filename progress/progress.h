// Progress and persistence: the clocks, the start, status and stop reports,
// the events raised by timers, the factor handler and signals, and the
// checkpoint file.
#pragma once

#include <csignal>
#include <cstdint>
#include <ctime>

#include "primes/primes.h"

// ---- Clocks ----------------------------------------------------------------

double read_cpu_secs();
void set_cpu_secs(double x);
double read_elapsed_secs();
void set_elapsed_secs(double x);
uint32_t read_msecs();

// ---- Reports ---------------------------------------------------------------

struct rate_baseline_record {
    uint64_t p;
    uint32_t primes_done;
    uint32_t msecs;
};
extern rate_baseline_record rate_baseline;
// Calendar second of the last report_start: base of the completion estimate.
extern std::time_t start_time;
// Flips at every status line: 0 before a line that may show seconds per factor.
extern int status_toggle;

double fraction_done(uint64_t p);
double expected_factors(uint32_t count, uint64_t p0, uint64_t p1);
void report_start();
void report_progress(uint64_t p);
void print_status(uint64_t p, uint32_t p_rate, uint32_t primes_rate);
void report_stop(const char* reason, uint64_t p);
// The stop report without the output sieve and the checkpoint, for a stop
// before there is a sieve to save.
void report_unsaved_stop(const char* reason, uint64_t p);

// ---- Events ----------------------------------------------------------------
// Slots: 0 start, 1 SIGTERM, 2 SIGINT, 3 SIGHUP, 4 report, 5 save,
// 6 timer restart, 7 report soon, 8 standard output closed (SIGPIPE).
// Written by signal handlers.

enum {
    event_start = 0,
    event_sigterm = 1,
    event_sigint = 2,
    event_sighup = 3,
    event_report = 4,
    event_save = 5,
    event_timer_restart = 6,
    event_report_soon = 7,
    event_output_closed = 8,
    event_slot_count = 9
};

extern volatile std::sig_atomic_t event_flags[event_slot_count];
extern volatile std::sig_atomic_t event_pending;
// Values of run_phase, rising through a run: save events act only from
// phase_sieve on.
enum {
    phase_start = 0,
    phase_new_sieve = 1,        // a new sieve's table is being built
    phase_new_sieve_primes = 2, // its tiny primes are being applied
    phase_sieve = 3,            // the main run
    phase_lane_walk = 4         // the main run, once the lane walk is taken
};
extern int run_phase;
// Calendar seconds (64-bit) of the next status line and the next save.
extern uint64_t next_report_time;
extern uint64_t next_save_time;

void raise_event(int k);
int take_event(int k);
void on_signal(int sig);
// Makes SIGPIPE raise the output-closed event from now on (unless ignored).
void catch_closed_output();
void poll_timers();
void restart_timers(uint64_t p);
void process_events(uint64_t p);
// The generator's consumer of on_prime that lets the event machinery act:
// process_events before a prime when an event is pending, poll_timers after
// each block of primes.
prime_consumer_record event_prime_consumer(prime_callback on_prime, void* context);
// Puts the event slots, timers and run_phase back to their start values and
// restores any signal disposition the start event replaced (tests).
void reset_events();

// ---- Saving the output sieve -------------------------------------------------
// The stop report and the save event save the sieve through a function the
// run driver registers (the ABC writer of -o), so the event machinery
// knows nothing of the sieve's file format.

// Saves the output sieve at p (screen_level 1 from the stop report, 0
// from a save event); true when it was saved or there is none to save.
typedef bool (*sieve_save_fn)(int screen_level, uint64_t p);
void register_sieve_save(sieve_save_fn save);
// The registered save; with none registered nothing is written and the
// save counts as done, as without an output file.
bool save_sieve(int screen_level, uint64_t p);

// ---- Checkpoint ------------------------------------------------------------

void write_checkpoint(uint64_t p);
// Called by read_checkpoint when the range resumes at p, before the resume
// line, which the text it returns ends; null: nothing is called.
extern const char* (*on_resume)(uint64_t p);
uint64_t read_checkpoint();
void remove_checkpoint();
void advance_checkpoint(bool sieve_saved, uint64_t p);
