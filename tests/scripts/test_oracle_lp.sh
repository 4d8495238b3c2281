#!/usr/bin/env bash
# Differential test of the large-prime program against PARI/GP with planted
# factors past 2^31 (oracle_lp_plant.gp): factors just above 2^31, across
# 2^32, near 10^12, 2^49 to 2^53 and just below 2^62, by bases near their
# square root, by bases up to 2^32 - 1 with exponents near 2^32 - 1, and by
# bases 2 and 3 with small exponents; a term with two factors in its range;
# a range ending at the largest prime below 2^62.  oracle_lp_cases.py adds
# filler terms and writes the ABC files (every header form); each case is
# sieved once per code path of the program (and with sieve threads on two
# of them), GP finds the smallest factor
# of every term by plain Mod arithmetic (oracle.gp), and the comparison of
# test_oracle.sh judges factors file and output sieve.
# Usage: test_oracle_lp.sh PROGRAM
set -u

if [ $# -ne 1 ] || [ ! -x "$1" ]; then
    echo "usage: $0 PROGRAM (an executable kelvadra-lp)" >&2
    exit 2
fi
program="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if ! command -v gp >/dev/null 2>&1; then
    echo "FAIL: PARI/GP (gp) is not installed; 'make deps' installs Debian's pari-gp." >&2
    exit 1
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/kelvadra-oracle-lp-XXXXXX")"
trap 'rm -rf "$work"' EXIT

if ! (cd "$work" && gp -q "$here/oracle_lp_plant.gp" </dev/null >plant.txt 2>gp_err.txt); then
    echo "FAIL: gp did not plant the factors:" >&2
    cat "$work/gp_err.txt" >&2
    exit 1
fi
python3 "$here/oracle_lp_cases.py" generate "$work" || { echo "FAIL: case generator" >&2; exit 1; }

# Every code path the usage text names, and with sieve threads the two
# that walk their rows differently (6 lanes, 32 lanes).
usage="$("$program" -h 2>&1)"
variants=()
for path in --intel --amd --avx2; do
    if grep -q -- "$path " <<<"$usage"; then variants+=("$path"); fi
done
if grep -q -- "--threads" <<<"$usage"; then
    variants+=("--amd -t 3")
    if grep -q -- "--avx2 " <<<"$usage"; then variants+=("--avx2 -t 4"); fi
fi
mkdir -p "$work/runs"
while IFS=$'\t' read -r id args; do
    for variant in "${variants[@]}"; do
        name="${variant//--/}"
        dir="$work/runs/$id-${name// /_}"
        mkdir -p "$dir"
        cp "$work/inputs/$id.abc" "$dir/input.abc"
        # shellcheck disable=SC2086 # the arguments are split on purpose
        (cd "$dir" && timeout 300 "$program" $args $variant </dev/null >stdout 2>stderr
            echo $? >rc) &
    done
    wait
done <"$work/cases.txt"

if ! (cd "$work" && gp -q "$here/oracle.gp" </dev/null >gp_out.txt 2>gp_err.txt); then
    echo "FAIL: gp did not finish the oracle:" >&2
    cat "$work/gp_err.txt" >&2
    exit 1
fi
python3 "$here/oracle_lp_cases.py" check "$work"
