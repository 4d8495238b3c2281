// Run driver: the main flow of a run from the command line to the end of
// the last range, and the work-file loop.
//
// The flow is fixed: clocks, command line, banner and help, file names,
// host tuning, argument checks, then the term table (a new sieve or an ABC
// file, less the known factors, finished once), then either the one range
// of -P (or of a new sieve) or, range after range, the first line of the
// work file.  A range is done only when run_sieve returns; a signal ends the
// process inside the sieve after its final save.
#include "engine/engine.h"
#include "factors/factors.h"
#include "progress/progress.h"
#include "run/settings.h"
#include "support/support.h"
#include "terms/term_table.h"

namespace {

// The sign selection of -C/-W goes into the term table before any term is
// added, since terms of a sign not in use are dropped as they arrive.
void enable_selected_signs() {
    terms.sign_enabled[0] = settings.woodall;
    terms.sign_enabled[1] = settings.cullen;
}

// The term table: a new sieve with -B (pmin = 3, pmax = nmax unless -P is
// given), else the input ABC file; then the known factors are removed and
// the table is finished.
void obtain_sieve() {
    if (settings.begin) {
        if (settings.base == 0) fatal("-b is a required argument when beginning a new sieve.");
        if (settings.nmax == nmax_not_given)
            fatal("-N is a required argument when beginning a new sieve.");
        settings.pmin = 3;
        if (settings.pmax == 0) settings.pmax = settings.nmax;
        check_new_sieve_limit();
        enable_selected_signs();
        init_phase1_sieve();
    } else {
        enable_selected_signs();
        read_abc_file(settings.input_file);
    }
    remove_known_factors(settings.known_file);
    finish_term_table(check_lane_record_fits);
}

} // namespace

// Sieves the first range of the work file, drops its line, and starts over
// with the same term table, until the file holds no more work (returns 0).
int run_work_file() {
    for (;;) {
        if (!next_work_range(settings.work_file)) return 0;
        factor_count = 0;
        range_start = settings.pmin;
        settings.pmin = read_checkpoint();
        raise_event(event_timer_restart);
        run_sieve(settings.pmin, settings.pmax);
        drop_first_work_line(settings.work_file);
    }
}

// The save of the stop report and of a save event: the output ABC file.
static bool save_output_sieve(int screen_level, uint64_t p) {
    return write_abc_file(screen_level, p, settings.output_file);
}

// Program entry: returns 0 after a completed explicit range, an empty work
// file or the usage text, and ends with status 1 when the last save of the
// output sieve failed.  Option-parser rejections exit with status 1, and
// every other failure ends the process through fatal.
int kelvadra_main(int argc, char** argv) {
    set_elapsed_secs(0);
    set_cpu_secs(0);
    register_sieve_save(save_output_sieve);
    make_output_line_buffered();
    catch_closed_output();
    on_resume = take_up_interrupted_range;
    if (argc == 1) read_command_line_file(&argc, &argv, "kelvadra-command-line.txt");
    settings.nmin = 0;
    settings.nmax = nmax_not_given;
    parse_options(argc, argv);

    print_banner();
    if (settings.help) {
        print_usage();
        return 0;
    }
    if (!settings.cullen && !settings.woodall) settings.cullen = settings.woodall = 1;
    name_per_process_files();

    choose_thread_count();
    choose_code_path();
    find_cache_sizes(settings.l1_option, settings.l2_option, settings.verbose);
    if (settings.prefetch_choice == prefetch_by_timing && !has_prefetch())
        settings.prefetch_choice = prefetch_never;
    if (settings.priority_level != 0) set_priority(settings.priority_level);

    if (settings.first_operand < argc)
        fatal("Unhandled argument %s.", argv[settings.first_operand]);
    if (settings.nmin >= settings.nmax)
        fatal("-n --nmin N0 and -N --nmax N1 must satisfy N0 < N1.");
    check_distinct_files();
    lock_run_files();

    obtain_sieve();

    if (settings.pmax == 0) {
        int status = run_work_file();
        require_saved_output();
        return status;
    }
    if (settings.begin) {
        // A new sieve measures its progress from 2 and never resumes.
        range_start = 2;
    } else {
        check_prime_range();
        range_start = settings.pmin;
        settings.pmin = read_checkpoint();
    }
    run_sieve(settings.pmin, settings.pmax);
    require_saved_output();
    return 0;
}
