"""Command line of kelvadra-slurm: submit, status, merge, resume (and
run-task, the body of each array element).

submit plans the chunks, proves they cover [P0, P1] once, writes the job
directory (plan, read-only copy of the input sieve, one directory per task)
and only then submits the array and the dependent merge job.  The program's
own options follow "--" and pass through verbatim, except those the driver
sets for every task (input, output, range, per-process files, -k, -B, -h).
"""

import argparse
import hashlib
import os
import subprocess
import sys

from . import slurm
from .files import DriverError, read_bytes, write_atomic
from .merge import merge_job
from .plan import check_chunks, new_plan, parse_number, read_plan, sieved_to, split_range
from .plan import LARGE_PRIME_LIMIT, PRIME_LIMIT, write_plan
from .task import run_task, task_dir, task_state

INPUT_COPY = "input-sieve.txt"
# Options of the program that the driver sets itself, short and long.
DRIVER_SHORT = set("ioPpfcuwkBh")
DRIVER_LONG = ["input", "output", "pmin", "pmax", "factors", "checkpoint", "uid", "work", "known",
               "begin", "help"]
# Short options of the program that take an argument (the rest of a
# cluster is that argument).
ARGUMENT_SHORT = set("ioPpnNbfwcuskdlLAt")
ACTIVE_STATES = {"PENDING", "RUNNING", "CONFIGURING", "COMPLETING", "SUSPENDED", "REQUEUED",
                 "REQUEUE_HOLD", "RESIZING", "SIGNALING", "STAGE_OUT"}


# Refuses the program options the driver sets for each task itself.
def check_program_options(options):
    for option in options:
        if option.startswith("--") and len(option) > 2:
            name = option[2:].split("=")[0]
            if any(long.startswith(name) for long in DRIVER_LONG):
                raise DriverError("The driver sets %s for each task itself." % option)
        elif option.startswith("-") and len(option) > 1:
            for letter in option[1:]:
                if letter in DRIVER_SHORT:
                    raise DriverError("The driver sets -%s for each task itself." % letter)
                if letter in ARGUMENT_SHORT:
                    break


def submit_parser(sub):
    p = sub.add_parser("submit", help="plan the chunks and submit the array and the merge job")
    p.add_argument("-i", "--input", default="sieve.txt", help="input ABC sieve (sieve.txt)")
    p.add_argument("-p", "--pmin", help="P0 (default: the sieve's 'Sieved to')")
    p.add_argument("-P", "--pmax", required=True, help="P1")
    size = p.add_mutually_exclusive_group(required=True)
    size.add_argument("--tasks", type=int, help="number of tasks")
    size.add_argument("--chunk", help="width of each task's prime range")
    p.add_argument("-d", "--job-dir", required=True, help="new job directory (shared by nodes)")
    p.add_argument("-o", "--output", help="merged sieve (default JOB_DIR/sieve.txt)")
    p.add_argument("-f", "--factors", help="merged factors (default JOB_DIR/factors.txt)")
    p.add_argument("--program", help="program to run (default: kelvadra beside this script)")
    p.add_argument("--partition")
    p.add_argument("--time")
    p.add_argument("--cpus-per-task")
    p.add_argument("--account")
    p.add_argument("--sbatch-option", action="append", default=[],
                   help="further sbatch option for the tasks and the merge job (repeatable)")
    p.add_argument("--no-requeue", action="store_true", help="do not let Slurm requeue tasks")
    p.add_argument("--no-merge-job", action="store_true", help="merge by hand later")


# The sbatch options of the tasks and of the merge job.
def slurm_options(args):
    common = []
    for name in ("partition", "time", "account"):
        if getattr(args, name):
            common.append("--%s=%s" % (name, getattr(args, name)))
    common += args.sbatch_option
    tasks = ([] if args.no_requeue else ["--requeue"]) + common
    if args.cpus_per_task:
        tasks.append("--cpus-per-task=" + args.cpus_per_task)
    return tasks, common


# Submits the given tasks and, unless the plan says not to, a merge job
# after them and the still active elements; records both in the plan.
def submit_tasks(plan, jobdir, driver, ids, active=()):
    try:
        array = slurm.submit_array(plan, jobdir, driver, ids)
    except DriverError as error:
        raise DriverError("%s\nThe plan is kept; `kelvadra-slurm resume %s' submits its tasks."
                          % (error, jobdir)) from error
    submission = {"array_job": array, "tasks": list(ids), "merge_job": None}
    plan["submissions"].append(submission)
    write_plan(jobdir, plan)
    if not plan.get("no_merge_job"):
        submission["merge_job"] = slurm.submit_merge(plan, jobdir, driver, [array] + list(active))
        write_plan(jobdir, plan)
    print("Submitted array job %s (tasks %s) and merge job %s; job directory `%s'."
          % (array, ",".join(map(str, ids)), submission["merge_job"] or "none", jobdir))


# The largest prime the program sieves with: 2^62 - 1 when its banner says
# it is the large-prime build ("... 2 < p < 2^62."), else 2^31 - 1.
def program_prime_limit(program):
    try:
        shown = subprocess.run([program, "-h"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL, timeout=30, check=False).stdout
    except (OSError, subprocess.SubprocessError):
        return PRIME_LIMIT
    return LARGE_PRIME_LIMIT if b"2 < p < 2^62." in shown else PRIME_LIMIT


def submit(args, options, driver):
    check_program_options(options)
    program = os.path.abspath(args.program or os.path.join(os.path.dirname(driver), "kelvadra"))
    if not os.access(program, os.X_OK):
        raise DriverError("`%s' is not an executable program; give --program." % program)
    input_data = read_bytes(args.input)
    if input_data is None:
        raise DriverError("Cannot open input file `%s'." % args.input)
    p0 = parse_number(args.pmin) if args.pmin else sieved_to(args.input)
    p1 = parse_number(args.pmax)
    chunk = parse_number(args.chunk) if args.chunk else None
    chunks = split_range(p0, p1, args.tasks, chunk)
    limit = program_prime_limit(program)
    check_chunks(chunks, p0, p1, limit)

    jobdir = os.path.abspath(args.job_dir)
    if os.path.exists(os.path.join(jobdir, "plan.json")):
        raise DriverError("`%s' already holds a plan; choose a new job directory." % jobdir)
    os.makedirs(jobdir, exist_ok=True)
    write_atomic(os.path.join(jobdir, INPUT_COPY), input_data)
    os.chmod(os.path.join(jobdir, INPUT_COPY), 0o444)
    task_options, merge_options = slurm_options(args)
    plan = new_plan(program, options, INPUT_COPY, hashlib.sha256(input_data).hexdigest(), p0, p1,
                    chunks, os.path.abspath(args.output or os.path.join(jobdir, "sieve.txt")),
                    os.path.abspath(args.factors or os.path.join(jobdir, "factors.txt")),
                    task_options, merge_options)
    plan["no_merge_job"] = args.no_merge_job
    if limit != PRIME_LIMIT:
        plan["prime_limit"] = limit
    for i in range(len(chunks)):
        os.makedirs(task_dir(jobdir, i), exist_ok=True)
    write_plan(jobdir, plan)
    submit_tasks(plan, jobdir, driver, list(range(len(chunks))))


# The Slurm states of the plan's array elements ("<task id>" -> state) from
# the latest submission of each task, and of its latest merge job.
def slurm_states(plan):
    jobs = [s["array_job"] for s in plan["submissions"]]
    jobs += [s["merge_job"] for s in plan["submissions"] if s["merge_job"]]
    states = slurm.queue_states(jobs)
    tasks = {}
    for s in plan["submissions"]:
        for i in s["tasks"]:
            tasks[i] = states.get("%s_%d" % (s["array_job"], i))
    merges = [s["merge_job"] for s in plan["submissions"] if s["merge_job"]]
    return tasks, (merges[-1], states.get(merges[-1])) if merges else (None, None)


# A Slurm state and its reason as status shows them.
def queue_text(state):
    if not state:
        return "not queued"
    return state[0] if state[1] in ("None", "") else "%s (%s)" % state


def status(args):
    plan = read_plan(args.job_dir)
    tasks, (merge, merge_state) = slurm_states(plan)
    print("%d tasks over [%d, %d]; output `%s'." % (len(plan["tasks"]), plan["pmin"],
                                                    plan["pmax"], plan["output"]))
    for task in plan["tasks"]:
        state = task_state(args.job_dir, task)
        if state["finished"]:
            done = "finished"
        elif state["checkpoint"] is not None:
            fraction = (state["checkpoint"] - task["pmin"]) / (task["pmax"] - task["pmin"] + 1)
            done = "at p=%d (%.1f%% done)" % (state["checkpoint"], 100.0 * fraction)
        else:
            done = state["why"]
        print("task %d [%d, %d]: %s, %d factor lines; Slurm: %s"
              % (task["id"], task["pmin"], task["pmax"], done, state["factor_lines"],
                 queue_text(tasks.get(task["id"]))))
    if merge:
        print("merge job %s; Slurm: %s" % (merge, queue_text(merge_state)))


def resume(args, driver):
    jobdir = os.path.abspath(args.job_dir)
    plan = read_plan(jobdir)
    unfinished = [t["id"] for t in plan["tasks"] if not task_state(jobdir, t)["finished"]]
    if not unfinished:
        print("Every task has finished; run `kelvadra-slurm merge %s'." % jobdir)
        return
    tasks, (merge, merge_state) = slurm_states(plan)
    latest = {i: s["array_job"] for s in plan["submissions"] for i in s["tasks"]}
    active = [i for i in unfinished if tasks.get(i) and tasks[i][0] in ACTIVE_STATES]
    again = [i for i in unfinished if i not in active]
    if not again:
        print("The unfinished tasks %s are still queued or running." % ",".join(map(str, active)))
        return
    if merge and merge_state:
        slurm.cancel(merge)
    submit_tasks(plan, jobdir, driver, again, ["%s_%d" % (latest[i], i) for i in active])


def main(argv, driver):
    options = []
    if "--" in argv:
        options = argv[argv.index("--") + 1:]
        argv = argv[:argv.index("--")]
    parser = argparse.ArgumentParser(
        prog="kelvadra-slurm",
        description="Spread one kelvadra sieve over a Slurm job array and merge the result.",
        epilog="Program options (code path, -t, ...) follow '--' in submit.")
    sub = parser.add_subparsers(dest="command", required=True)
    submit_parser(sub)
    for name, text in (("status", "what each task has done and what Slurm says of it"),
                       ("merge", "fold the tasks' factors into the merged sieve"),
                       ("resume", "resubmit the unfinished tasks")):
        sub.add_parser(name, help=text).add_argument("job_dir")
    run = sub.add_parser("run-task", help="(the body of each array element)")
    run.add_argument("job_dir")
    run.add_argument("task", type=int, nargs="?")
    args = parser.parse_args(argv)
    if options and args.command != "submit":
        parser.error("program options after '--' belong to submit")
    try:
        if args.command == "submit":
            submit(args, options, driver)
        elif args.command == "status":
            status(args)
        elif args.command == "merge":
            lines = merge_job(args.job_dir)
            plan = read_plan(args.job_dir)
            print("Merged %d tasks: %d factors to `%s', the sieve to `%s'."
                  % (len(plan["tasks"]), lines, plan["factors"], plan["output"]))
        elif args.command == "resume":
            resume(args, driver)
        else:
            task = args.task
            if task is None:
                if not os.environ.get("SLURM_ARRAY_TASK_ID", "").isdigit():
                    raise DriverError("run-task needs a task number or SLURM_ARRAY_TASK_ID.")
                task = int(os.environ["SLURM_ARRAY_TASK_ID"])
            return run_task(args.job_dir, task)
    except DriverError as error:
        sys.stderr.write("ERROR: %s\n" % error)
        return 1
    return 0
