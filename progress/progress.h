// Progress and persistence: the clocks, the start, status and stop reports,
// the events raised by timers, the factor handler and signals, and the
// checkpoint file.
#pragma once

#include <csignal>
#include <cstdint>
#include <ctime>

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
// 0 at start, 1 and 2 while a new sieve is built, 3 in the main run, 4 once
// the lane walk is taken.  Save events act only above 2.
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
// Puts the event slots, timers and run_phase back to their start values and
// restores any signal disposition the start event replaced (tests).
void reset_events();

// ---- Checkpoint ------------------------------------------------------------

void write_checkpoint(uint64_t p);
// Called by read_checkpoint when the range resumes at p, before the resume
// line, which the text it returns ends; null: nothing is called.
extern const char* (*on_resume)(uint64_t p);
uint64_t read_checkpoint();
void remove_checkpoint();
void advance_checkpoint(bool sieve_saved, uint64_t p);
