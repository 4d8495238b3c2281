#!/usr/bin/env bash
# Builds the libFuzzer targets (CMake preset "fuzz", clang) and runs them.
#
#   bash tools/fuzz.sh smoke          every target for FUZZ_SMOKE_SECONDS
#                                     (default 10) over the committed corpus,
#                                     found inputs thrown away (make test)
#   bash tools/fuzz.sh run SECONDS    every target for SECONDS, the corpus it
#                                     grows kept in build/fuzz/corpus (make fuzz)
#
# A dictionary tests/fuzz/<target>.dict, when present, gives the fuzzer the
# tokens of the format.
#
# FUZZ_BUILD_DIR=DIR builds and keeps everything in DIR instead of build/fuzz.
#
# The targets run side by side.  Any crash, sanitizer report, failed harness
# check, hang (an input running over 10 seconds) or runaway memory fails the
# script; the input that caused it is saved as build/fuzz/artifacts/
# <target>-crash-... (or -timeout-, -oom-) and the tail of the target's log
# is shown.  Keep such an input, once the fault is fixed, as a regression
# case under tests/fuzz/corpus/<target>/.
set -u

cd "$(dirname "$0")/.."
root=$(pwd)
mode=${1:-}
case "$mode" in
    smoke) seconds=${FUZZ_SMOKE_SECONDS:-10} ;;
    run) seconds=${2:-60} ;;
    *)
        echo "usage: bash tools/fuzz.sh smoke | run SECONDS" >&2
        exit 2
        ;;
esac

targets="abc_reader known_factors checkpoint work_file command_line"

if ! command -v clang++ >/dev/null 2>&1; then
    echo "fuzz: clang++ is missing (make deps installs clang and libclang-rt-14-dev)." >&2
    exit 1
fi

# FUZZ_BUILD_DIR moves the build out of the preset's build/fuzz.
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
cmake --preset fuzz -B "$build" >/dev/null || exit 1
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null || {
    echo "fuzz: build failed; run: cmake --build $build" >&2
    exit 1
}
artifacts="$build/artifacts"
mkdir -p "$artifacts"

# Scratch files of the harness (the inputs it writes, rewritten files) go to
# a memory file system when there is one: the readers' saves sync to disk.
scratch_parent=/tmp
if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch_parent=/dev/shm; fi
scratch=$(mktemp -d "$scratch_parent/kelvadra-fuzz-run.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT

# Undefined behaviour ends the input as a crash; leaks are not sought (a
# fatal error abandons what the reader had allocated, as the program does).
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"

pids=""
for t in $targets; do
    if [ "$mode" = smoke ]; then
        grown="$scratch/corpus-$t"
    else
        grown="$build/corpus/$t"
    fi
    mkdir -p "$grown" "$scratch/tmp-$t"
    dict=()
    if [ -f "$root/tests/fuzz/$t.dict" ]; then dict=(-dict="$root/tests/fuzz/$t.dict"); fi
    # The first corpus directory receives the new inputs; the committed one
    # (seeds and regression cases) is only read.
    (
        cd "$scratch" &&
            TMPDIR="$scratch/tmp-$t" "$build/tests/fuzz/fuzz_$t" \
                -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
                -print_final_stats=1 -artifact_prefix="$artifacts/$t-" "${dict[@]}" \
                "$grown" "$root/tests/fuzz/corpus/$t" >"$scratch/$t.log" 2>&1
    ) &
    pids="$pids $!"
done

failed=0
set -- $pids
for t in $targets; do
    pid=$1
    shift
    if wait "$pid"; then
        runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$scratch/$t.log" | grep -o '[0-9]*$')
        echo "fuzz_$t: ok (${runs:-?} inputs in ${seconds}s)"
    else
        failed=1
        echo "fuzz_$t: FAILED; last lines of its log:"
        tail -n 60 "$scratch/$t.log" | sed 's/^/    /'
        cp "$scratch/$t.log" "$artifacts/$t.log" 2>/dev/null
    fi
done

if [ "$failed" != 0 ]; then
    echo "fuzz: failing inputs and logs are in $artifacts" >&2
    exit 1
fi
echo "fuzz: all targets ran ${seconds}s without a fault."
