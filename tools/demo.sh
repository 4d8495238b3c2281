#!/usr/bin/env bash
# Demonstration run: builds a new base-2 sieve of both signs, then continues
# it from its output sieve over a further prime range, in a fresh directory.
set -euo pipefail
program="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
dir="$(mktemp -d /tmp/kelvadra-demo-XXXXXX)"
cd "$dir"
echo "== Working in $dir"
echo "== New sieve: base 2, both signs, 1000 <= n <= 20000, tiny primes and p <= 20000"
"$program" -B -b 2 -n 1000 -N 20000 -o sieve.txt -v
echo
echo "== Continuing sieve.txt over 20000 <= p <= 2000000"
"$program" -i sieve.txt -o sieve.txt -p 20000 -P 2000000
echo
echo "== First lines of the output sieve and of the factors file"
head -5 sieve.txt
head -5 factors.txt
echo "== Files left in $dir"
ls -l
