#!/usr/bin/env bash
# Runs the benchmarks of one build and writes the summary: every benchmark
# executable of BUILD_DIR/bench once, one after the other (never side by
# side, so they do not disturb each other), each writing its table to a log
# and its figures as JSON (Google Benchmark's JSON for the arithmetic, one
# JSON object per line for the others); then bench/report.py joins them
# into one summary table with the targets, written as Markdown and JSON and
# printed; the thread scaling writes its own table and plot beside it
# (threads.md, .json, .png).  It builds nothing: `make bench` / `make
# bench-x86` build first.
#
# Usage: bench/run.sh [--smoke] [--out DIR] BUILD_DIR ARCH
#   ARCH    x86-64 or x86 (results latest.md/.json or latest-x86.md/.json)
#   --out   where the results go (default bench/results)
#   --smoke tiny budgets: proves that every benchmark starts and finishes
# Raw logs and JSON stay in BUILD_DIR/bench-raw (or bench-raw-smoke).
set -euo pipefail

smoke=0
out=""
while [ $# -gt 0 ]; do
    case "$1" in
        --smoke) smoke=1; shift ;;
        --out) out="$2"; shift 2 ;;
        -*) echo "usage: $0 [--smoke] [--out DIR] BUILD_DIR ARCH" >&2; exit 2 ;;
        *) break ;;
    esac
done
if [ $# -ne 2 ]; then
    echo "usage: $0 [--smoke] [--out DIR] BUILD_DIR ARCH" >&2
    exit 2
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "$1" && pwd)"
arch="$2"
case "$arch" in
    x86-64) suffix="" ;;
    x86) suffix="-x86" ;;
    *) echo "$0: ARCH must be x86-64 or x86" >&2; exit 2 ;;
esac
out="${out:-$here/results}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

bin="$build/bench"
program="$build/kelvadra"
for exe in "$program" "$bin"/kelvadra_bench_{arith,kernels,step,primes,e2e,new_sieve}; do
    if [ ! -x "$exe" ]; then
        echo "$0: $exe is missing; build the benchmarks first (make bench or make bench-x86)." >&2
        exit 1
    fi
done

raw="$build/bench-raw"
flags=()
# Google Benchmark: repetitions give the samples; each lasts min_time seconds.
arith_flags=(--benchmark_repetitions=7 --benchmark_min_time=0.1)
if [ "$smoke" = 1 ]; then
    raw="$build/bench-raw-smoke"
    flags=(--smoke)
    arith_flags=(--benchmark_repetitions=1 --benchmark_min_time=0.001)
fi
rm -rf "$raw"
mkdir -p "$raw"
cat /proc/loadavg >"$raw/loadavg-start" 2>/dev/null || true

# One benchmark: NAME, then the command; its table goes to NAME.txt.
step() {
    local name="$1"
    shift
    local start=$SECONDS
    printf 'bench: %-8s ... ' "$name" >&2
    if ! "$@" >"$raw/$name.txt" 2>"$raw/$name.err"; then
        echo "FAILED" >&2
        cat "$raw/$name.txt" "$raw/$name.err" >&2
        exit 1
    fi
    echo "done ($((SECONDS - start)) s)" >&2
}

step arith "$bin/kelvadra_bench_arith" "${arith_flags[@]}" \
    --benchmark_out="$raw/arith.json" --benchmark_out_format=json
step kernels "$bin/kelvadra_bench_kernels" "${flags[@]}" --json "$raw/kernels.jsonl"
step step "$bin/kelvadra_bench_step" "${flags[@]}" --json "$raw/step.jsonl"
step primes "$bin/kelvadra_bench_primes" "${flags[@]}" --json "$raw/primes.jsonl"
step e2e "$bin/kelvadra_bench_e2e" "${flags[@]}" --json "$raw/e2e.jsonl" \
    --program "$program" --work "$raw/e2e-work"
rm -rf "$raw/e2e-work"
step newsieve "$bin/kelvadra_bench_new_sieve" "${flags[@]}" --json "$raw/new_sieve.jsonl" \
    --program "$program" --work "$raw/new-sieve-work"
rm -rf "$raw/new-sieve-work"
# The large-prime program, built beside the x86-64 program only.
if [ -x "$bin/kelvadra_bench_e2e_lp" ]; then
    step e2e_lp "$bin/kelvadra_bench_e2e_lp" "${flags[@]}" --json "$raw/e2e_lp.jsonl" \
        --program "$build/kelvadra-lp" --work "$raw/e2e-lp-work"
    rm -rf "$raw/e2e-lp-work"
fi
# Thread scaling on the paths it is measured for: --amd and --avx2 in the
# x86-64 build (those the program offers), --sse2 in the 32-bit build.
usage="$("$program" -h 2>&1 || true)"
thread_paths=()
for path in --amd --avx2 --sse2; do
    if grep -q -- "$path " <<<"$usage"; then thread_paths+=("$path"); fi
done
step threads python3 "$here/thread_scaling.py" "${flags[@]}" --program "$program" \
    --work "$raw/threads-work" --out "$out" --suffix="$suffix" -- "${thread_paths[@]}"
rm -rf "$raw/threads-work"

report_flags=()
if [ "$smoke" = 1 ]; then report_flags=(--smoke); fi
python3 "$here/report.py" "${report_flags[@]}" --arch "$arch" --raw "$raw" --build "$build" \
    --md "$out/latest$suffix.md" --json "$out/latest$suffix.json"
if [ -f "$raw/e2e_lp.txt" ]; then
    {
        echo
        echo "## Large-prime program end to end"
        echo
        echo '```'
        cat "$raw/e2e_lp.txt"
        echo '```'
    } >>"$out/latest$suffix.md"
fi
cat "$out/latest$suffix.md"
echo
cat "$out/threads$suffix.md"
