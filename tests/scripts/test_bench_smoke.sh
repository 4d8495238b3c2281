#!/usr/bin/env bash
# Smoke run of the benchmarks: bench/run.sh --smoke runs every benchmark
# executable of the build under test (built beside the program, in
# BUILD/bench) with a tiny budget, each on its smallest workload, then the
# report.  Each must exit 0 and print its table, and the report must hold
# the summary and the targets.  Only that the benchmarks start and finish
# is checked here, never a figure; `make bench` measures.
# Usage: test_bench_smoke.sh PROGRAM
set -u

if [ $# -ne 1 ] || [ ! -x "$1" ]; then
    echo "usage: $0 PROGRAM (an executable kelvadra)" >&2
    exit 2
fi
build="$(cd "$(dirname "$1")" && pwd)"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"

# The build under test, read from the program's usage text.
usage="$("$1" -h 2>&1)"
if grep -q -- "--intel" <<<"$usage"; then
    arch=x86-64
    suffix=""
else
    arch=x86
    suffix="-x86"
fi

out="$(mktemp -d "${TMPDIR:-/tmp}/kelvadra-bench-smoke-XXXXXX")"
trap 'rm -rf "$out"' EXIT

if ! bash "$source_dir/bench/run.sh" --smoke --out "$out" "$build" "$arch" >"$out/run.log" 2>&1; then
    echo "FAIL: bench/run.sh --smoke did not finish:" >&2
    cat "$out/run.log" >&2
    exit 1
fi

raw="$build/bench-raw-smoke"
failures=0
# Each executable's table: a heading it prints before its figures.
check_table() {
    local name="$1" heading="$2"
    if ! grep -q -- "$heading" "$raw/$name.txt"; then
        echo "FAIL: the $name benchmark printed no table (no '$heading'):" >&2
        cat "$raw/$name.txt" >&2
        failures=$((failures + 1))
    fi
}
check_table arith "fill_powers_table/scalar"
check_table kernels "Lane kernels"
check_table step "Per-prime step"
check_table primes "sieve_primes"
check_table e2e "End to end"
if [ "$arch" = x86-64 ]; then check_table e2e_lp "large-prime program"; fi

for file in "$out/latest$suffix.md" "$out/latest$suffix.json"; do
    if [ ! -s "$file" ]; then
        echo "FAIL: $file was not written" >&2
        failures=$((failures + 1))
    fi
done
if ! grep -qF -- "| Path | Threads |" "$out/threads$suffix.md"; then
    echo "FAIL: the thread scaling wrote no table to $out/threads$suffix.md" >&2
    failures=$((failures + 1))
fi
for heading in "| Section | Measurement |" "## Targets" "| Kernel |" "| End to end |"; do
    if ! grep -qF -- "$heading" "$out/latest$suffix.md"; then
        echo "FAIL: the report lacks '$heading'" >&2
        failures=$((failures + 1))
    fi
done
if ! python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); assert d["summary"] and d["targets"]' \
        "$out/latest$suffix.json"; then
    echo "FAIL: $out/latest$suffix.json is not the report's JSON" >&2
    failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
    cat "$out/run.log" >&2
    exit 1
fi
echo "bench smoke run: every benchmark started, printed its table and finished"
