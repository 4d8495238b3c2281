"""Merge of a finished cluster sieve into one machine's result.

The tasks' factors files are read in chunk order, each line verified
exactly (p divides n*b^n+c, by modular exponentiation) and checked to lie
in its task's chunk.  Tasks do not see each other's removals and a resumed
task may factor a term again, so each term keeps only its smallest factor;
the lines are then ordered by prime, lines of one prime in the order the
program wrote them, which is the order of one machine's run over [P0, P1].

The output sieve is written by the program itself, so its form, order and
header are the program's own: it reads the input sieve with the merged
factors file as known factors (-k) and sieves the last prime or two of the
range, [P1 - 1, P1], which every task before it already covered, so that it
writes "Sieved to P1" as a run over [P0, P1] does at completion.  Any
factor that run finds would be one no task recorded, and the merge refuses.
The merge writes nothing until every task has finished its chunk, and
every file it writes is replaced safely (temporary file, fsync, rename).
"""

import os
import re
import shutil
import subprocess

from .files import DriverError, read_bytes, rename_atomic, write_atomic
from .plan import read_plan
from .task import factors_name, sha256_of, task_dir, task_state

PLAIN_LINE = re.compile(r"([0-9]+) \| ([0-9]+)\*([0-9]+)\^([0-9]+)([+-]1)")
MULTISIEVE_LINE = re.compile(r"\(([0-9]+)\*([0-9]+)\^([0-9]+)([+-]1)\)%([0-9]+)")


# (p, (k, b, n, c)) of a factors line in either form, or None.
def parse_factor_line(text):
    match = MULTISIEVE_LINE.fullmatch(text.strip())
    if match:
        k, b, n, c, p = match.groups()
    else:
        match = PLAIN_LINE.fullmatch(text.strip())
        if not match:
            return None
        p, k, b, n, c = match.groups()
    return int(p), (int(k), int(b), int(n), int(c))


# True when p divides k*b^n + c.
def factor_divides(p, term):
    k, b, n, c = term
    return p > 1 and (k * pow(b, n, p) + c) % p == 0


# The unfinished tasks of plan, as "task i (why)" texts.
def unfinished_tasks(plan, jobdir):
    texts = []
    for task in plan["tasks"]:
        state = task_state(jobdir, task)
        if not state["finished"]:
            texts.append("task %d [%d, %d] (%s)" % (task["id"], task["pmin"], task["pmax"],
                                                    state["why"]))
    return texts


# The merged factors text: every task's verified lines, each term with its
# smallest factor only, ordered by prime and then by the order written.
def merged_factor_lines(plan, jobdir):
    best = {}
    order = 0
    for task in plan["tasks"]:
        path = os.path.join(task_dir(jobdir, task["id"]), factors_name(task["id"]))
        text = (read_bytes(path) or b"").decode(errors="replace")
        for number, line in enumerate(text.splitlines(), 1):
            if not line.strip():
                continue
            parsed = parse_factor_line(line)
            where = "line %d of `%s' (task %d)" % (number, path, task["id"])
            if parsed is None:
                raise DriverError("Unreadable factor at %s: %s" % (where, line))
            p, term = parsed
            if not task["pmin"] <= p <= task["pmax"] or not factor_divides(p, term):
                raise DriverError("False factor at %s: %s" % (where, line))
            if term not in best or p < best[term][0]:
                best[term] = (p, order, line)
            order += 1
    return [line for _, _, line in sorted(best.values())]


# Runs the program to write the output sieve at path from the input sieve
# and the known factors file; returns nothing, refuses on any surprise.
def write_merged_sieve(plan, jobdir, known_path, path):
    work = os.path.join(jobdir, "merge")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    command = [plan["program"], "-i", os.path.join(os.path.abspath(jobdir), plan["input"]),
               "-o", path, "-k", known_path, "-p", str(plan["pmax"] - 1), "-P", str(plan["pmax"]),
               "-u", "merge", "-f", "factors-merge.txt", "-c", "checkpoint-merge.txt"]
    result = subprocess.run(command + plan["options"], cwd=work, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output = result.stdout.decode(errors="replace")
    with open(os.path.join(work, "program.out"), "w") as out:
        out.write(output)
    if result.returncode != 0:
        raise DriverError("The program could not write the merged sieve (exit status %d):\n%s"
                          % (result.returncode, output))
    extra = read_bytes(os.path.join(work, "factors-merge.txt"))
    if extra:
        raise DriverError("The merge run found factors no task recorded:\n%s" % extra.decode())
    if not os.path.exists(path):
        raise DriverError("The program wrote no merged sieve:\n%s" % output)


# Merges the finished job in jobdir into the plan's output sieve and factors
# file; refuses, naming them, while any task is unfinished.  Returns the
# number of factors lines written.
def merge_job(jobdir):
    plan = read_plan(jobdir)
    unfinished = unfinished_tasks(plan, jobdir)
    if unfinished:
        raise DriverError("Cannot merge: %d of %d tasks have not finished their chunks: %s."
                          % (len(unfinished), len(plan["tasks"]), "; ".join(unfinished)))
    input_data = read_bytes(os.path.join(jobdir, plan["input"]))
    if input_data is None or sha256_of(input_data) != plan["input_sha256"]:
        raise DriverError("The input sieve of the job changed after it was submitted.")
    lines = merged_factor_lines(plan, jobdir)
    text = "".join(line + "\n" for line in lines)
    known_path = os.path.join(os.path.abspath(jobdir), "merged-known.txt")
    write_atomic(known_path, text)

    output = plan["output"]
    staged = output + ".merging"
    write_merged_sieve(plan, jobdir, known_path, staged)
    write_atomic(plan["factors"], text)
    rename_atomic(staged, output)
    return len(lines)
