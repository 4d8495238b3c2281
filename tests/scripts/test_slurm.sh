#!/usr/bin/env bash
# kelvadra-slurm against a real single-node Slurm cluster started under a
# temporary directory (slurm_cluster.sh).  First the driver's unit tests
# (planner, plan file, factors fold, task files; no cluster needed), then:
#  - a 4-task array over [300, 10^6] of a 20,000-term sieve and its merge
#    job give the output sieve byte for byte and the factors file line for
#    line (as a sorted set and in order) of one program run over the range;
#  - a task cancelled mid-run (scancel of its array element) leaves a
#    checkpoint; merge refuses and names it; resume finishes it from its
#    checkpoint and the new merge job again gives the single run's files.
# Skips (status 77) only when the Slurm and munge packages are missing.
# Usage: test_slurm.sh PROGRAM
set -u

if [ $# -ne 1 ] || [ ! -x "$1" ]; then
    echo "usage: $0 PROGRAM (an executable kelvadra)" >&2
    exit 2
fi
program="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
driver="$here/../../tools/kelvadra-slurm"

if ! python3 "$here/slurm_driver_test.py" -q 2>&1 | tail -n 3 | grep -q '^OK'; then
    python3 "$here/slurm_driver_test.py"
    echo "FAIL: the driver's unit tests" >&2
    exit 1
fi

# shellcheck source=slurm_cluster.sh
source "$here/slurm_cluster.sh"
if ! cluster_available; then
    echo "SKIP: Slurm is not installed ('make deps' installs slurmctld, slurmd, slurm-client, munge)."
    exit 77
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/kelvadra-slurm-XXXXXX")"
chmod 755 "$work" # munged wants every directory above its socket searchable by all
single=""
trap '[ -n "$single" ] && kill "$single" 2>/dev/null; cluster_stop; rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The input sieve: base 3, both signs, sieved to 300, about 20,000 terms.
mkdir -p "$work/new" "$work/single"
(cd "$work/new" && "$program" -B -b 3 -n 2 -N 68600 -P 300 -o sieve.txt -q </dev/null >out) ||
    { echo "FAIL: the input sieve could not be made" >&2; exit 1; }
sieve="$work/new/sieve.txt"
pmax=1000000
# The single run goes on while the cluster starts.
(cd "$work/single" && "$program" -i "$sieve" -o sieve.txt -P "$pmax" -q </dev/null >out 2>&1;
    echo $? >rc) &
single=$!

cluster_start "$work/cluster" || exit 1
wait "$single"
single=""
if [ "$(cat "$work/single/rc")" != 0 ]; then
    echo "FAIL: the single run failed:" >&2
    cat "$work/single/out" >&2
    exit 1
fi

# A value of the plan of job directory $1: python expression $2 over `plan`.
plan_value() {
    python3 -c 'import json, sys; plan = json.load(open(sys.argv[1] + "/plan.json")); print(eval(sys.argv[2]))' "$1" "$2"
}

# The merged files of job directory $1 against the single run's.
check_merged() {
    local job="$1" what="$2"
    if ! cmp -s "$job/sieve.txt" "$work/single/sieve.txt"; then
        fail "$what: the merged sieve differs from the single run's"
        diff <(head -n 3 "$job/sieve.txt") <(head -n 3 "$work/single/sieve.txt") >&2
    fi
    if ! diff -q <(sort "$job/factors.txt") <(sort "$work/single/factors.txt") >/dev/null; then
        fail "$what: the merged factors differ (as a set) from the single run's"
    elif ! cmp -s "$job/factors.txt" "$work/single/factors.txt"; then
        fail "$what: the merged factors are in another order than the single run's"
    fi
}

# Waits for the job's latest merge job to leave the queue.
wait_merge_job() {
    local job="$1" merge
    merge="$(plan_value "$job" 'plan["submissions"][-1]["merge_job"]')"
    cluster_wait_gone "$merge" 120 || fail "merge job $merge of $job did not end"
}

# Case 1: four tasks and their merge job.
job1="$work/job1"
if "$driver" submit -i "$sieve" -P "$pmax" --tasks 4 -d "$job1" --program "$program" --time=10 \
    -- -q >"$work/submit1.out" 2>&1; then
    wait_merge_job "$job1"
    check_merged "$job1" "4-task array"
else
    fail "submit of the 4-task array: $(cat "$work/submit1.out")"
fi

# Case 2: task 0 of two cancelled once it has found factors.
job2="$work/job2"
if "$driver" submit -i "$sieve" -P "$pmax" --tasks 2 -d "$job2" --program "$program" \
    -- -q >"$work/submit2.out" 2>&1; then
    array="$(plan_value "$job2" 'plan["submissions"][0]["array_job"]')"
    for _ in $(seq 600); do
        [ -s "$job2/task-0/factors-0.txt" ] && break
        sleep 0.02
    done
    scancel "${array}_0"
    cluster_wait_gone "$array" 60 || fail "array $array did not end after the cancel"
    wait_merge_job "$job2"
    [ -e "$job2/task-0/finished.txt" ] && fail "task 0 finished before it was cancelled"
    [ -s "$job2/task-0/checkpoint-0.txt" ] || fail "the cancelled task 0 left no checkpoint"
    "$driver" status "$job2" >"$work/status2.out" 2>&1
    grep -q "^task 0 \[300, [0-9]*\]: at p=" "$work/status2.out" ||
        fail "status does not show task 0 stopped at its checkpoint: $(cat "$work/status2.out")"

    if "$driver" merge "$job2" >"$work/merge2.out" 2>&1; then
        fail "merge went ahead with task 0 cancelled"
    elif ! grep -q "^ERROR: Cannot merge: 1 of 2 tasks .*task 0 \[300, " "$work/merge2.out"; then
        fail "merge refused without naming task 0: $(cat "$work/merge2.out")"
    fi
    [ -e "$job2/sieve.txt" ] && fail "the refused merge wrote a sieve"

    "$driver" resume "$job2" >"$work/resume2.out" 2>&1 || fail "resume: $(cat "$work/resume2.out")"
    grep -q "tasks 0)" "$work/resume2.out" || fail "resume did not resubmit task 0 alone"
    wait_merge_job "$job2"
    grep -q "Resuming from checkpoint pmin=" "$job2/task-0/program.out" ||
        fail "the resubmitted task 0 did not resume from its checkpoint"
    check_merged "$job2" "cancelled and resumed"
else
    fail "submit of the 2-task array: $(cat "$work/submit2.out")"
fi

if [ "$failures" -ne 0 ]; then
    for f in "$work"/job*/merge-*.out "$work"/job*/task-*/slurm-*.out; do
        [ -f "$f" ] && { echo "== $f" >&2; tail -n 5 "$f" >&2; }
    done
    exit 1
fi
echo "slurm: the 4-task array and the cancelled-then-resumed job both merged to the single run"
