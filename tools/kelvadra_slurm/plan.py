"""The plan of a cluster sieve: the prime range [P0, P1] cut into chunks.

Chunk i is the program's own range -p b_i -P (b_{i+1} - 1) with b_0 = P0,
b_k = P1 + 1 and every inner boundary b_i a prime, so each prime of
[P0, P1] lies in exactly one chunk.  The split aims at chunks of equal
width (the work per prime is nearly constant over a range) and moves each
inner boundary up to the next prime.  check_chunks proves the cover before
anything is submitted or merged: it refuses a gap, an overlap, a range the
program would refuse, or ends other than P0 and P1.

The plan file (plan.json in the job directory) records the format version,
the program and its options, the input sieve copy and its digest, the
chunks, the merged files' names and every submission to Slurm.
"""

import json
import os
import re

from .files import DriverError, read_bytes, write_atomic

PLAN_FORMAT = 1
PLAN_KIND = "kelvadra-slurm plan"
PLAN_FILE = "plan.json"
# The program's prime ranges: 2 < pmin < pmax < 2^31, or < 2^62 for the
# large-prime program kelvadra-lp (recorded in the plan as prime_limit).
PRIME_LIMIT = 2147483647
LARGE_PRIME_LIMIT = 2 ** 62 - 1


# A number as the program reads -p/-P: automatic base (0x hex, leading 0
# octal, else decimal), then an optional exponent e/E multiplying by 10.
def parse_number(text):
    match = re.fullmatch(r"\s*(0[xX][0-9a-fA-F]+|0[0-7]*|[1-9][0-9]*)(?:[eE]([0-9]+))?", text)
    if not match:
        raise DriverError("`%s' is not a number." % text)
    digits = match.group(1)
    if digits[:2] in ("0x", "0X"):
        value = int(digits, 16)
    elif len(digits) > 1 and digits[0] == "0":
        value = int(digits, 8)
    else:
        value = int(digits)
    return value * 10 ** int(match.group(2) or 0)


# True for a prime n; trial division, enough below 2^31.
def is_prime(n):
    if n < 2:
        return False
    small = (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37)
    for q in small:
        if n % q == 0:
            return n == q
    # Miller-Rabin to the first twelve prime bases: exact below 3.3e24, far
    # past the large-prime program's 2^62.
    d, r = n - 1, 0
    while d % 2 == 0:
        d, r = d // 2, r + 1
    for a in small:
        x = pow(a, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(r - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


# The smallest prime >= n.
def next_prime(n):
    while not is_prime(n):
        n += 1
    return n


# Chunks [(pmin, pmax), ...] covering [p0, p1]: count of them, or as many as
# chunk_size needs.  Refuses a range too narrow for that many chunks.
def split_range(p0, p1, count=None, chunk_size=None):
    if p1 <= p0:
        raise DriverError("P1 must be above P0 (P0 = %d, P1 = %d)." % (p0, p1))
    width = p1 - p0 + 1
    if chunk_size is not None:
        if chunk_size < 2:
            raise DriverError("The chunk size must be at least 2.")
        count = -(-width // chunk_size)
    if count is None or count < 1:
        raise DriverError("The number of tasks must be at least 1.")
    bounds = [p0]
    for i in range(1, count):
        b = next_prime(p0 + (width * i + count // 2) // count)
        if b < bounds[-1] + 2 or b >= p1:
            raise DriverError("[%d, %d] is too narrow for %d tasks." % (p0, p1, count))
        bounds.append(b)
    bounds.append(p1 + 1)
    return [(bounds[i], bounds[i + 1] - 1) for i in range(count)]


# Refuses, naming the chunks, unless chunks (in task order) cover [p0, p1]
# exactly once, each a range the program takes.
def check_chunks(chunks, p0, p1, limit=PRIME_LIMIT):
    problems = []
    if not chunks:
        problems.append("the plan has no chunks")
    for i, (lo, hi) in enumerate(chunks):
        if not (2 < lo < hi <= limit):
            problems.append("chunk %d [%d, %d] is not a range 2 < P0 < P1 < 2^%d"
                            % (i, lo, hi, limit.bit_length()))
    if chunks and chunks[0][0] != p0:
        problems.append("chunk 0 starts at %d, not at P0 = %d" % (chunks[0][0], p0))
    if chunks and chunks[-1][1] != p1:
        last = len(chunks) - 1
        problems.append("chunk %d ends at %d, not at P1 = %d" % (last, chunks[-1][1], p1))
    for i in range(1, len(chunks)):
        (_, before), (after, _) = chunks[i - 1], chunks[i]
        if after > before + 1:
            problems.append("chunks %d and %d leave a gap [%d, %d]"
                            % (i - 1, i, before + 1, after - 1))
        elif after <= before:
            problems.append("chunks %d and %d overlap on [%d, %d]" % (i - 1, i, after, before))
    if problems:
        raise DriverError("The plan does not cover [%d, %d] once: %s."
                          % (p0, p1, "; ".join(problems)))


# The prime an ABC sieve file says it is sieved to: the number after "//"
# and some non-digits in its first line that is neither blank nor a comment.
def sieved_to(path):
    data = read_bytes(path)
    if data is None:
        raise DriverError("Cannot open input file `%s'." % path)
    for line in data.decode(errors="replace").splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        match = re.search(r"//[^0-9]*([0-9]+)", line)
        if not match:
            raise DriverError("`%s' names no prime it is sieved to; give -p." % path)
        return int(match.group(1))
    raise DriverError("`%s' holds no ABC header; give -p." % path)


# The chunks of a plan as (pmin, pmax) pairs, in task order.
def plan_chunks(plan):
    return [(t["pmin"], t["pmax"]) for t in plan["tasks"]]


# Reads and checks the plan of job directory jobdir: its format version,
# task numbering and the cover of [P0, P1].
def read_plan(jobdir):
    path = os.path.join(jobdir, PLAN_FILE)
    data = read_bytes(path)
    if data is None:
        raise DriverError("`%s' holds no plan (no %s)." % (jobdir, PLAN_FILE))
    try:
        plan = json.loads(data)
    except ValueError as error:
        raise DriverError("The plan `%s' is unreadable: %s." % (path, error)) from error
    if plan.get("kind") != PLAN_KIND or plan.get("format") != PLAN_FORMAT:
        raise DriverError(
            "`%s' is not a plan of format %d of this driver." % (path, PLAN_FORMAT))
    ids = [t.get("id") for t in plan["tasks"]]
    if ids != list(range(len(ids))):
        missing = sorted(set(range(max(ids, default=-1) + 1)) - set(ids))
        raise DriverError("The plan's tasks are not numbered 0 to %d in order (missing: %s)."
                          % (len(ids) - 1, ", ".join(map(str, missing)) or "none"))
    check_chunks(plan_chunks(plan), plan["pmin"], plan["pmax"],
                 plan.get("prime_limit", PRIME_LIMIT))
    return plan


# Writes the plan of job directory jobdir safely.
def write_plan(jobdir, plan):
    text = json.dumps(plan, indent=1, sort_keys=True) + "\n"
    write_atomic(os.path.join(jobdir, PLAN_FILE), text)


# A new plan record.
def new_plan(program, options, input_name, input_digest, p0, p1, chunks, output, factors,
             task_options, merge_options):
    return {
        "kind": PLAN_KIND,
        "format": PLAN_FORMAT,
        "program": program,
        "options": list(options),
        "input": input_name,
        "input_sha256": input_digest,
        "pmin": p0,
        "pmax": p1,
        "tasks": [{"id": i, "pmin": lo, "pmax": hi} for i, (lo, hi) in enumerate(chunks)],
        "output": output,
        "factors": factors,
        "slurm": {"task_options": list(task_options), "merge_options": list(merge_options)},
        "submissions": [],
    }
