"""Slurm calls of the cluster driver: sbatch, squeue, scancel.

Tasks run as one job array whose element i is task i; its batch script
runs this driver's run-task for that element.  The merge job depends on
the array with afterok and is killed by Slurm when that can no longer be
met (a task failed or was cancelled); resume submits a new one.  Every
command goes through the function in `runner`, so a test can see the
calls without a cluster.  With no accounting there is no sacct: states
come from squeue while Slurm still lists the jobs.
"""

import os
import subprocess

from .files import DriverError, write_atomic


# Runs command; returns its standard output, refuses with its error text.
def run_command(command):
    try:
        result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
    except OSError as error:
        raise DriverError("Cannot run %s: %s." % (command[0], error.strerror)) from error
    if result.returncode != 0:
        raise DriverError("%s failed: %s" % (" ".join(command),
                                             result.stderr.decode(errors="replace").strip()))
    return result.stdout.decode(errors="replace")


runner = run_command


# A batch script at path that execs this driver with arguments.
def write_batch_script(path, driver, arguments):
    quoted = " ".join("'%s'" % a.replace("'", "'\\''") for a in [driver] + arguments)
    write_atomic(path, "#!/bin/sh\n# Written by kelvadra-slurm.\nexec %s\n" % quoted)
    os.chmod(path, 0o755)


# The job id printed by sbatch --parsable ("id" or "id;cluster").
def parsed_job_id(text):
    job = text.strip().split(";")[0]
    if not job.isdigit():
        raise DriverError("sbatch printed no job id: %s" % text.strip())
    return job


# Submits the array of the given task ids; returns the array's job id.
def submit_array(plan, jobdir, driver, ids):
    script = os.path.join(jobdir, "task.sh")
    write_batch_script(script, driver, ["run-task", jobdir])
    command = ["sbatch", "--parsable", "--array=" + ",".join(str(i) for i in ids),
               "--job-name=kelvadra-" + os.path.basename(jobdir.rstrip("/")),
               "--chdir=" + jobdir,
               "--output=" + os.path.join(jobdir, "task-%a", "slurm-%A_%a.out")]
    return parsed_job_id(runner(command + plan["slurm"]["task_options"] + [script]))


# Submits the merge job, started once every job in dependencies succeeded.
def submit_merge(plan, jobdir, driver, dependencies):
    script = os.path.join(jobdir, "merge.sh")
    write_batch_script(script, driver, ["merge", jobdir])
    command = ["sbatch", "--parsable", "--dependency=afterok:" + ":".join(dependencies),
               "--kill-on-invalid-dep=yes",
               "--job-name=kelvadra-merge-" + os.path.basename(jobdir.rstrip("/")),
               "--chdir=" + jobdir, "--output=" + os.path.join(jobdir, "merge-%j.out")]
    return parsed_job_id(runner(command + plan["slurm"]["merge_options"] + [script]))


# {"<job>" or "<job>_<element>": (state, reason)} of the listed jobs Slurm
# still knows; jobs it has forgotten are left out.
def queue_states(job_ids):
    states = {}
    for job in job_ids:
        try:
            text = runner(["squeue", "-h", "-r", "-j", job, "-o", "%i|%T|%r"])
        except DriverError:
            continue
        for line in text.splitlines():
            fields = line.strip().split("|")
            if len(fields) == 3:
                states[fields[0]] = (fields[1], fields[2])
    return states


# Cancels the job (no error when Slurm has forgotten it).
def cancel(job):
    try:
        runner(["scancel", job])
    except DriverError:
        pass
