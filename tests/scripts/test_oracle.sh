#!/usr/bin/env bash
# Differential test against PARI/GP.  oracle_cases.py writes a reproducible
# set of small sieves (ABC files of every header form, and new sieves with
# -B) over bases 2, 3, 5, 10, 12, 47 and large ones, one or both signs,
# dense and scattered exponents, prime ranges below, across and above
# nmax/2.  The program sieves each case once per code path of the build,
# with and without software prefetch and with four sieve threads; GP finds
# the smallest prime factor of every term by plain Mod arithmetic, and the
# factors file and the output sieve of every run must agree with it.
# Usage: test_oracle.sh PROGRAM
set -u

if [ $# -ne 1 ] || [ ! -x "$1" ]; then
    echo "usage: $0 PROGRAM (an executable kelvadra)" >&2
    exit 2
fi
program="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

if ! command -v gp >/dev/null 2>&1; then
    echo "FAIL: PARI/GP (gp) is not installed; 'make deps' installs Debian's pari-gp." >&2
    exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/kelvadra-oracle-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The code-path switches of the build under test, read from its usage text.
usage="$("$program" -h 2>&1)"
if grep -q -- "--intel" <<<"$usage" && grep -q -- "--amd" <<<"$usage"; then
    paths=(--intel --amd)
    # The AVX2 path too, where this machine has it.
    if grep -q -- "--avx2" <<<"$usage" && grep -qw avx2 /proc/cpuinfo 2>/dev/null; then
        paths+=(--avx2)
    fi
elif grep -q -- "--no-sse2" <<<"$usage" && grep -q -- "--sse2 " <<<"$usage"; then
    paths=(--sse2 --no-sse2)
else
    echo "FAIL: the usage text of $program names neither --intel/--amd nor --sse2/--no-sse2." >&2
    exit 1
fi

python3 "$here/oracle_cases.py" generate "$work" || { echo "FAIL: case generator" >&2; exit 1; }

# Every case on every code path, with and without prefetch, and with four
# sieve threads, each in a fresh directory of its own.
mkdir -p "$work/runs"
while IFS=$'\t' read -r id args; do
    for path in "${paths[@]}"; do
        for variant in --prefetch --no-prefetch "--no-prefetch -t 4"; do
            name="${variant#--}"
            dir="$work/runs/$id-${path#--}-${name// /}"
            mkdir -p "$dir"
            if [ -f "$work/inputs/$id.abc" ]; then cp "$work/inputs/$id.abc" "$dir/input.abc"; fi
            # shellcheck disable=SC2086 # the arguments are split on purpose
            (cd "$dir" && timeout 120 "$program" $args "$path" $variant \
                </dev/null >stdout 2>stderr; echo $? >rc)
        done
    done
done <"$work/cases.txt"

if ! (cd "$work" && gp -q "$here/oracle.gp" </dev/null >gp_out.txt 2>gp_err.txt); then
    echo "FAIL: gp did not finish the oracle:" >&2
    cat "$work/gp_err.txt" >&2
    exit 1
fi

python3 "$here/oracle_cases.py" check "$work"
