"""Unit tests of kelvadra-slurm that need no cluster: the planner and its
cover check (against a brute-force list of primes), the refusal of a bad
plan before anything is submitted, the plan file's missing chunks, the
factors fold (against exact big-integer arithmetic) and a task's files.
Run by test_slurm.sh; fixed seed."""

import contextlib
import io
import os
import random
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))

from kelvadra_slurm import cli, files, merge, plan, slurm, task  # noqa: E402
from kelvadra_slurm.files import DriverError  # noqa: E402


def primes_between(lo, hi):
    return [n for n in range(max(lo, 2), hi + 1) if all(n % d for d in range(2, int(n**0.5) + 1))]


class Planner(unittest.TestCase):
    def assert_exact_cover(self, chunks, p0, p1):
        plan.check_chunks(chunks, p0, p1)
        for lo, hi in chunks[1:]:
            self.assertTrue(plan.is_prime(lo), (lo, hi))
        if p1 - p0 < 20000:
            covered = [p for lo, hi in chunks for p in primes_between(lo, hi)]
            self.assertEqual(covered, primes_between(p0, p1))

    def test_split_covers_each_prime_once(self):
        rng = random.Random(18)
        cases = [(3, 4, 1), (3, 10, 2), (300, 1000000, 4), (2147483000, 2147483647, 3),
                 (5, 2147483647, 7), (1000, 1100, 10)]
        for _ in range(40):
            p0 = rng.choice([3, 5, rng.randrange(3, 1 << 31)])
            p1 = rng.choice([p0 + 50, p0 + rng.randrange(1, 1 << 20), (1 << 31) - 1])
            if p0 < p1 <= (1 << 31) - 1:
                cases.append((p0, p1, rng.randrange(1, 9)))
        for p0, p1, count in cases:
            with self.subTest(p0=p0, p1=p1, count=count):
                try:
                    chunks = plan.split_range(p0, p1, count)
                except DriverError:
                    # Prime gaps below 2^31 are under 300.
                    self.assertLess(p1 - p0, 300 * count, "refused a wide range")
                    continue
                self.assertEqual(len(chunks), count)
                self.assert_exact_cover(chunks, p0, p1)
        chunks = plan.split_range(300, 1000000, chunk_size=300000)
        self.assertEqual(len(chunks), 4)
        self.assert_exact_cover(chunks, 300, 1000000)

    def test_large_prime_ranges_split_on_primes_to_2_62(self):
        top = plan.LARGE_PRIME_LIMIT
        # Known primes and composites: the largest prime below 2^62 is
        # 2^62 - 57, 2^61 - 1 is prime, a Carmichael number and a square
        # of a prime near 2^31 are not.
        for n, prime in [(top - 56, True), (top - 54, False), ((1 << 61) - 1, True),
                         (3215031751, False), (2147483647 ** 2, False), (2147483647, True)]:
            self.assertEqual(plan.is_prime(n), prime, n)
        p0, p1 = top - 10 ** 6, top
        chunks = plan.split_range(p0, p1, 4)
        plan.check_chunks(chunks, p0, p1, top)
        for lo, _ in chunks[1:]:
            self.assertTrue(plan.is_prime(lo), lo)
        # The small-prime program's plans stay below 2^31.
        with self.assertRaises(DriverError) as caught:
            plan.check_chunks(chunks, p0, p1)
        self.assertIn("is not a range 2 < P0 < P1 < 2^31", str(caught.exception))
        with self.assertRaises(DriverError) as caught:
            plan.check_chunks([(3, top + 1)], 3, top + 1, top)
        self.assertIn("is not a range 2 < P0 < P1 < 2^62", str(caught.exception))

    def test_bad_covers_are_refused_naming_the_chunks(self):
        cases = [
            ([(300, 999), (1001, 2000)], "chunks 0 and 1 leave a gap [1000, 1000]"),
            ([(300, 1009), (1009, 2000)], "chunks 0 and 1 overlap on [1009, 1009]"),
            ([(300, 1100), (1009, 2000)], "chunks 0 and 1 overlap on [1009, 1100]"),
            ([(301, 999), (1000, 2000)], "chunk 0 starts at 301, not at P0 = 300"),
            ([(300, 999), (1000, 1999)], "chunk 1 ends at 1999, not at P1 = 2000"),
            ([(300, 1000), (1001, 1001), (1002, 2000)], "chunk 1 [1001, 1001] is not a range"),
            ([], "the plan has no chunks"),
        ]
        for chunks, text in cases:
            with self.subTest(chunks=chunks):
                with self.assertRaises(DriverError) as caught:
                    plan.check_chunks(chunks, 300, 2000)
                self.assertIn(text, str(caught.exception))
        with self.assertRaises(DriverError):
            plan.check_chunks([(2, 10)], 2, 10)
        with self.assertRaises(DriverError):
            plan.check_chunks([(3, 1 << 31)], 3, 1 << 31)

    def test_numbers_read_as_the_program_reads_them(self):
        for text, value in [("1e6", 1000000), ("25e8", 2500000000), ("0x10", 16), ("010", 8),
                            ("300", 300), ("0", 0)]:
            self.assertEqual(plan.parse_number(text), value, text)
        for text in ["", "1e", "x", "-5", "1.5"]:
            with self.assertRaises(DriverError, msg=text):
                plan.parse_number(text)

    def test_options_the_driver_sets_are_refused(self):
        for options in [["-o", "x"], ["-qk", "f"], ["--pmax=5"], ["--known", "f"], ["-B"],
                        ["--uid", "1"], ["--inp", "s"], ["-vvc", "c.txt"]]:
            with self.assertRaises(DriverError, msg=options):
                cli.check_program_options(options)
        for options in [["-q"], ["--intel"], ["-t", "4"], ["-s60"], ["-A", "1"], ["-zz", "-v"],
                        ["-L", "512"], ["-bi"]]:
            cli.check_program_options(options)


class JobDirectory(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kelvadra-slurm-unit-")
        self.sieve = os.path.join(self.dir, "sieve.txt")
        with open(self.sieve, "w") as f:
            f.write("ABC $a*2^$a$b // Sieved to 100 with kelvadra\n2 -1\n3 +1\n")
        self.calls = []
        self.saved_runner, self.saved_split = slurm.runner, cli.split_range
        slurm.runner = lambda command: self.calls.append(command) or "7\n"

    def tearDown(self):
        slurm.runner, cli.split_range = self.saved_runner, self.saved_split
        shutil.rmtree(self.dir)

    def submit(self, *extra):
        job = os.path.join(self.dir, "job")
        argv = ["submit", "-i", self.sieve, "-P", "2000", "--tasks", "2", "-d", job,
                "--program", sys.executable] + list(extra)
        with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
            return cli.main(argv, "/nowhere/kelvadra-slurm"), job

    def test_a_plan_with_a_gap_or_overlap_is_never_submitted(self):
        for chunks in ([(100, 999), (1001, 2000)], [(100, 1009), (1009, 2000)]):
            cli.split_range = lambda *args, c=chunks: c
            status, job = self.submit()
            self.assertEqual(status, 1)
            self.assertEqual(self.calls, [])
            self.assertFalse(os.path.exists(os.path.join(job, "plan.json")))

    def test_the_program_banner_sets_the_prime_limit(self):
        large = os.path.join(self.dir, "large")
        with open(large, "w") as f:
            f.write("#!/bin/sh\necho 'kelvadra-lp'; echo 'Compiled for sieving 2 < p < 2^62.'\n")
        os.chmod(large, 0o755)
        job = os.path.join(self.dir, "job")
        argv = ["submit", "-i", self.sieve, "-P", "1e12", "--tasks", "2", "-d", job]
        with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
            refused = cli.main(argv + ["--program", sys.executable], "/nowhere/kelvadra-slurm")
            self.assertEqual(refused, 1)
            self.assertEqual(cli.main(argv + ["--program", large], "/nowhere/kelvadra-slurm"), 0)
        recorded = plan.read_plan(job)
        self.assertEqual(recorded["prime_limit"], plan.LARGE_PRIME_LIMIT)
        self.assertEqual(plan.plan_chunks(recorded)[-1][1], 10 ** 12)

    def test_submit_passes_slurm_and_program_options_and_records_both_jobs(self):
        status, job = self.submit("--partition=big", "--cpus-per-task=4", "--account=a1",
                                  "--sbatch-option=--qos=low", "--", "--intel", "-t", "4")
        self.assertEqual(status, 0)
        array, merge_job = self.calls
        self.assertIn("--array=0,1", array)
        for option in ["--requeue", "--partition=big", "--cpus-per-task=4", "--account=a1",
                       "--qos=low"]:
            self.assertIn(option, array)
        self.assertIn("--dependency=afterok:7", merge_job)
        self.assertNotIn("--cpus-per-task=4", merge_job)
        recorded = plan.read_plan(job)
        self.assertEqual(recorded["options"], ["--intel", "-t", "4"])
        self.assertEqual(recorded["submissions"], [{"array_job": "7", "merge_job": "7",
                                                    "tasks": [0, 1]}])
        self.assertEqual(plan.plan_chunks(recorded)[0][0], 100)  # P0 from "Sieved to"

    def test_merge_refuses_a_plan_with_a_missing_chunk(self):
        _, job = self.submit()
        recorded = plan.read_plan(job)
        for tasks, text in [(recorded["tasks"][1:], "missing: 0"),
                            (recorded["tasks"][:1], "chunk 0 ends at")]:
            broken = dict(recorded, tasks=tasks)
            plan.write_plan(job, broken)
            with self.assertRaises(DriverError) as caught:
                merge.merge_job(job)
            self.assertIn(text, str(caught.exception))
            self.assertFalse(os.path.exists(recorded["output"]))

    def write_task_factors(self, job, tid, lines):
        path = os.path.join(task.task_dir(job, tid), task.factors_name(tid))
        with open(path, "w") as f:
            f.write("".join(line + "\n" for line in lines))
        return path

    def test_fold_keeps_each_terms_smallest_factor_in_prime_order(self):
        _, job = self.submit()
        recorded = plan.read_plan(job)
        (lo0, hi0), (lo1, hi1) = plan.plan_chunks(recorded)
        # Every factor of n*2^n+c in each chunk, by exact big-integer division.
        found = {0: [], 1: []}
        for tid, (lo, hi) in enumerate([(lo0, hi0), (lo1, hi1)]):
            for p in primes_between(lo, hi):
                for n in range(2, 200):
                    for c in (-1, 1):
                        if (n * 2**n + c) % p == 0 and n * 2**n + c != p:
                            found[tid].append("%d | %d*2^%d%+d" % (p, n, n, c))
        # A resumed task writes a second factor of a term, then the first again.
        repeated = found[1] + found[1][:3]
        self.write_task_factors(job, 0, found[0])
        self.write_task_factors(job, 1, repeated)
        merged = merge.merged_factor_lines(recorded, job)
        # Lines come in prime order; the first line of each term is its smallest factor.
        seen, expected = set(), []
        for line in found[0] + found[1]:
            term = line.split(" | ")[1]
            if term not in seen:
                seen.add(term)
                expected.append(line)
        self.assertGreater(len(found[0] + found[1]), len(expected))
        self.assertEqual(merged, expected)
        primes = [int(line.split(" | ")[0]) for line in merged]
        self.assertEqual(primes, sorted(primes))

        for bad in ["%d | 5*2^5+1" % lo1, "5 | 3*2^3+1", "junk"]:
            self.write_task_factors(job, 1, found[1][:2] + [bad])
            with self.assertRaises(DriverError, msg=bad) as caught:
                merge.merged_factor_lines(recorded, job)
            self.assertIn("line 3 of", str(caught.exception))
        self.assertEqual(merge.parse_factor_line("(5*2^5+1)%3"), (3, (5, 2, 5, 1)))

    def test_task_is_finished_only_with_a_matching_marker(self):
        _, job = self.submit()
        recorded = plan.read_plan(job)
        t1 = recorded["tasks"][1]
        directory = task.task_dir(job, 1)
        path = self.write_task_factors(job, 1, ["1013 | 2*2^2+1"])
        self.assertEqual(task.task_state(job, t1)["why"], "not finished")
        with open(os.path.join(directory, task.PROGRAM_OUTPUT), "w") as f:
            f.write("x stopped: at p=%d because SIGTERM was received.\n" % t1["pmin"])
            f.write("x stopped: at p=%d because range is complete.\n" % t1["pmax"])
        with open(os.path.join(directory, task.checkpoint_name(1)), "w") as f:
            f.write("pmin=1013,factor_count=1\n")
        self.assertFalse(task.run_completed(directory, t1))  # a checkpoint remains
        self.assertEqual(task.task_state(job, t1)["why"], "stopped at p=1013")
        os.unlink(os.path.join(directory, task.checkpoint_name(1)))
        self.assertTrue(task.run_completed(directory, t1))
        task.write_marker(directory, t1, "test")
        self.assertTrue(task.task_state(job, t1)["finished"])
        with open(path, "a") as f:
            f.write("1019 | 3")
        self.assertEqual(task.task_state(job, t1)["why"],
                         "its factors file changed after it finished")
        self.assertEqual(files.drop_partial_last_line(path), len("1019 | 3"))
        self.assertTrue(task.task_state(job, t1)["finished"])
        other = dict(t1, pmin=t1["pmin"] + 2)
        self.assertEqual(task.task_state(job, other)["why"],
                         "its finish marker names another chunk")


if __name__ == "__main__":
    unittest.main()
