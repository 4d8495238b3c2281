"""One task of a cluster sieve: its files, its wrapper and its state.

Task i runs in its own directory task-i of the job directory with its own
-u i, factors file factors-i.txt and checkpoint checkpoint-i.txt; it reads
the shared input sieve copy and writes no sieve.  The wrapper (run-task,
the body of each array element) holds the directory's lock, and writes the
finish marker finished.txt only when the program showed it finished the
chunk: exit status 0, its last stop line in program.out reads "stopped: at
p=<pmax> because range is complete." and the checkpoint is gone (the
program removes it only at the end of a complete range).  The marker holds
the size and digest of the factors file, so factors appended after it, or
a marker of another chunk, leave the task unfinished.

A requeued or resubmitted task resumes from its checkpoint.  Before each
attempt a factors line torn by a lost node is cut away (the factor it held
was found after the last checkpoint, so the attempt finds it again), and a
run that completed but whose wrapper was lost before the marker is
recognised from its stop line instead of being sieved again.
"""

import hashlib
import json
import os
import re
import signal
import socket
import subprocess
import sys
import time

from .files import DriverError, drop_partial_last_line, read_bytes, try_lock, write_atomic
from .plan import read_plan

FINISH_MARKER = "finished.txt"
PROGRAM_OUTPUT = "program.out"
STOP_LINE = re.compile(r"stopped: at p=([0-9]+) because (.+)\.$")
COMPLETE_REASON = "range is complete"


# The directory and file names of task tid.
def task_dir(jobdir, tid):
    return os.path.join(jobdir, "task-%d" % tid)


def factors_name(tid):
    return "factors-%d.txt" % tid


def checkpoint_name(tid):
    return "checkpoint-%d.txt" % tid


# The program's command line for task (run in its directory).
def task_command(plan, jobdir, task):
    tid = task["id"]
    return [plan["program"], "-i", os.path.join(os.path.abspath(jobdir), plan["input"]),
            "-p", str(task["pmin"]), "-P", str(task["pmax"]), "-u", str(tid),
            "-f", factors_name(tid), "-c", checkpoint_name(tid)] + plan["options"]


def sha256_of(data):
    return hashlib.sha256(data).hexdigest()


# The last (p, reason) stop line the program wrote into program.out, or None.
def last_stop(directory):
    data = read_bytes(os.path.join(directory, PROGRAM_OUTPUT)) or b""
    found = None
    for line in re.split(rb"[\r\n]", data):
        match = STOP_LINE.search(line.decode(errors="replace"))
        if match:
            found = (int(match.group(1)), match.group(2))
    return found


# The prime the task's checkpoint resumes from, or None without one.
def checkpoint_prime(directory, tid):
    data = read_bytes(os.path.join(directory, checkpoint_name(tid)))
    if data is None:
        return None
    match = re.match(rb"\s*pmin=([0-9]+)", data)
    return int(match.group(1)) if match else 0


# True when the program's own output shows the chunk of task was sieved to
# its end and the checkpoint is gone.
def run_completed(directory, task):
    return (last_stop(directory) == (task["pmax"], COMPLETE_REASON)
            and checkpoint_prime(directory, task["id"]) is None)


# State of task: finished (a marker that matches its chunk and its factors
# file), the checkpoint prime, the factors lines, and why it is unfinished.
def task_state(jobdir, task):
    tid = task["id"]
    directory = task_dir(jobdir, tid)
    factors = read_bytes(os.path.join(directory, factors_name(tid))) or b""
    state = {"id": tid, "finished": False, "checkpoint": checkpoint_prime(directory, tid),
             "factor_lines": factors.count(b"\n"), "why": None}
    marker_text = read_bytes(os.path.join(directory, FINISH_MARKER))
    if marker_text is None:
        state["why"] = "not started" if not os.path.isdir(directory) else "not finished"
        if state["checkpoint"] is not None:
            state["why"] = "stopped at p=%d" % state["checkpoint"]
        return state
    try:
        marker = json.loads(marker_text)
    except ValueError:
        marker = {}
    if (marker.get("pmin"), marker.get("pmax")) != (task["pmin"], task["pmax"]):
        state["why"] = "its finish marker names another chunk"
    elif marker.get("factors_sha256") != sha256_of(factors):
        state["why"] = "its factors file changed after it finished"
    else:
        state["finished"] = True
    return state


# Writes the finish marker of task from its current factors file.
def write_marker(directory, task, evidence):
    factors = read_bytes(os.path.join(directory, factors_name(task["id"]))) or b""
    marker = {"pmin": task["pmin"], "pmax": task["pmax"], "factors_bytes": len(factors),
              "factors_sha256": sha256_of(factors), "evidence": evidence,
              "host": socket.gethostname(), "time": time.strftime("%Y-%m-%d %H:%M:%S")}
    write_atomic(os.path.join(directory, FINISH_MARKER), json.dumps(marker, sort_keys=True) + "\n")


# Runs the program on one chunk, passing on the stop signals Slurm sends, and
# returns its exit status (128 + signal when a signal ended it).
def run_program(command, directory):
    with open(os.path.join(directory, PROGRAM_OUTPUT), "ab") as out:
        out.write(("== %s on %s: %s\n" % (time.strftime("%Y-%m-%d %H:%M:%S"),
                                          socket.gethostname(), " ".join(command))).encode())
        out.flush()
        child = subprocess.Popen(command, cwd=directory, stdin=subprocess.DEVNULL, stdout=out,
                                 stderr=subprocess.STDOUT)

        def forward(signum, _frame):
            if child.poll() is None:
                child.send_signal(signum)

        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(signum, forward)
        status = child.wait()
    return status if status >= 0 else 128 - status


# Body of array element tid: sieves the task's chunk (resuming from its
# checkpoint) unless it is finished; returns the exit status for Slurm.
def run_task(jobdir, tid):
    plan = read_plan(jobdir)
    if not 0 <= tid < len(plan["tasks"]):
        raise DriverError("The plan has no task %d." % tid)
    task = plan["tasks"][tid]
    directory = task_dir(jobdir, tid)
    os.makedirs(directory, exist_ok=True)
    lock = try_lock(os.path.join(directory, "lock"))
    if lock is None:
        raise DriverError("Task %d is being run by another process." % tid)
    with lock:
        state = task_state(jobdir, task)
        if state["finished"]:
            print("Task %d has already finished [%d, %d]." % (tid, task["pmin"], task["pmax"]))
            return 0
        marker = os.path.join(directory, FINISH_MARKER)
        if os.path.exists(marker):
            print("Task %d: %s; sieving its chunk again." % (tid, state["why"]))
            os.unlink(marker)
        input_data = read_bytes(os.path.join(jobdir, plan["input"]))
        if input_data is None or sha256_of(input_data) != plan["input_sha256"]:
            raise DriverError("The input sieve of the job changed after it was submitted.")
        dropped = drop_partial_last_line(os.path.join(directory, factors_name(tid)))
        if dropped:
            print("Task %d: dropped a torn last factors line (%d bytes)." % (tid, dropped))
        if run_completed(directory, task):
            write_marker(directory, task, "completed run found")
            print("Task %d had finished [%d, %d]; marked it." % (tid, task["pmin"], task["pmax"]))
            return 0
        status = run_program(task_command(plan, jobdir, task), directory)
        if status == 0 and run_completed(directory, task):
            write_marker(directory, task, "exit status 0")
            print("Task %d finished [%d, %d]." % (tid, task["pmin"], task["pmax"]))
            return 0
        sys.stderr.write("Task %d did not finish [%d, %d] (exit status %d); see `%s'.\n"
                         % (tid, task["pmin"], task["pmax"], status,
                            os.path.join(directory, PROGRAM_OUTPUT)))
        return status if status != 0 else 1
