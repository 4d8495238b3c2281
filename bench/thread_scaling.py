#!/usr/bin/env python3
"""Thread scaling: end-to-end throughput of the real program against -t.

A dense base-2 sieve of 200,000 terms (n*2^n+1 and n*2^n-1 for every n in
1,000,000 .. 1,099,999) is sieved over ranges of the lane walk from 10^9
with -t 1, 2, 4, 8, ... and the core count, on each code path given.  The
work grows with the threads: N threads sieve a range N times as wide as
one thread sieves in about --seconds seconds (a calibration run of one
thread over a short range, less the start-up of a run over an empty one,
gives the rate), so every run lasts about as long and the serial start-up
of a run (reading the sieve, building the tables, about 0.1 s) weighs the
same at every thread count, as it would in a long run.  Each run is a
whole process in a private empty directory, timed by the monotonic clock;
the runs go round-robin over paths and thread counts, repeated --repeats
times, and the median wall time of each cell counts.  Throughput is
entries (terms plus dummies) x primes of the run's range / wall seconds;
the speed-up of N threads is its throughput over the one-thread
throughput of the same path in the same run.

Beside the threads, the machine's own ceiling: as many one-thread
processes as cores, side by side, each over its own range of the
one-thread width (throughput: all their work over the wall time of the
last to finish).  The load average before and after is recorded beside the
figures, since other work on the machine takes cores from the threaded
runs.

Writes threads{suffix}.md, threads{suffix}.json and threads{suffix}.png
(the speed-up plot, drawn by gnuplot when it is installed) into --out.

Usage: thread_scaling.py --program KELVADRA --work DIR --out DIR
                         [--suffix -x86] [--smoke] -- PATH_SWITCH...
"""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

TERMS_FIRST, TERMS_COUNT = 1_000_000, 100_000  # 200,000 terms of both signs
RANGE_LOW, CALIBRATION_WIDTH = 1_000_000_000, 60_000
SMOKE_COUNT, SMOKE_WIDTH = 2_000, 20_000
TARGETS = ((4, 0.9), ("cores", 0.8))  # speed-up at least factor x N


def thread_counts(cores, smoke):
    if smoke:
        return [1, 2]
    counts, n = [], 1
    while n < cores:
        counts.append(n)
        n *= 2
    counts.append(cores)
    return counts


def write_sieve(path, count):
    with open(path, "w") as f:
        f.write("ABC $a*2^$a$b\n")
        for n in range(TERMS_FIRST, TERMS_FIRST + count):
            f.write(f"{n} +1\n{n} -1\n")


def load_average():
    try:
        with open("/proc/loadavg") as f:
            return " ".join(f.read().split()[:3])
    except OSError:
        return "unknown"


def run_once(program, work, sieve, low, high, path, threads):
    """Wall seconds of one run, and its screen output."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    args = [program, "-q", "-v", "-i", sieve, "-p", str(low), "-P", str(high), path,
            "-t", str(threads)]
    begin = time.monotonic()
    done = subprocess.run(args, cwd=work, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True)
    wall = time.monotonic() - begin
    if done.returncode != 0:
        sys.exit(f"thread_scaling: {' '.join(args)} ended with {done.returncode}:\n"
                 f"{done.stdout}{done.stderr}")
    return wall, done.stdout


def entry_count(out):
    """Entries of the term table: the terms read plus the dummies added."""
    return sum(int(m.group(1)) for m in re.finditer(r"(?:^|\n)(?:Read|Added) ([0-9]+) ", out))


def count_primes(low, high):
    """Primes of [low, high], low above the square root of high."""
    total, chunk = 0, 1 << 24
    for lo in range(low, high + 1, chunk):
        hi = min(lo + chunk - 1, high)
        sieve = bytearray([1]) * (hi - lo + 1)
        p = 2
        while p * p <= hi:
            start = (lo + p - 1) // p * p
            sieve[start - lo::p] = bytes(len(range(start - lo, hi - lo + 1, p)))
            p += 1
        total += sum(sieve)
    return total


def side_by_side(program, work, sieve, path, width, copies):
    """Wall seconds of copies one-thread processes started together, each
    over its own range of width from RANGE_LOW upward, and their primes."""
    lows = [RANGE_LOW + i * width for i in range(copies)]
    primes = sum(count_primes(low, low + width) for low in lows)
    procs = []
    begin = time.monotonic()
    for i, low in enumerate(lows):
        run = f"{work}-{i}"
        shutil.rmtree(run, ignore_errors=True)
        os.makedirs(run)
        args = [program, "-q", "-i", sieve, "-p", str(low), "-P", str(low + width), path]
        procs.append((args, subprocess.Popen(args, cwd=run, stdin=subprocess.DEVNULL,
                                             stdout=subprocess.DEVNULL,
                                             stderr=subprocess.PIPE)))
    for args, proc in procs:
        _, err = proc.communicate()
        if proc.returncode != 0:
            sys.exit(f"thread_scaling: {' '.join(args)} ended with {proc.returncode}:\n{err}")
    wall = time.monotonic() - begin
    for i in range(copies):
        shutil.rmtree(f"{work}-{i}", ignore_errors=True)
    return wall, primes


def range_width(program, work, sieve, path, seconds):
    """Width of a range from RANGE_LOW that one thread sieves in about seconds."""
    empty, _ = run_once(program, work, sieve, RANGE_LOW, RANGE_LOW + 100, path, 1)
    wall, _ = run_once(program, work, sieve, RANGE_LOW, RANGE_LOW + CALIBRATION_WIDTH, path, 1)
    rate = CALIBRATION_WIDTH / max(wall - empty, 1e-3)
    return int(min(max(rate * seconds, CALIBRATION_WIDTH), 50_000_000))


def plot(png, table, counts):
    if shutil.which("gnuplot") is None:
        return False
    data = png + ".dat"
    with open(data, "w") as f:
        for path, cells in table.items():
            f.write(f"# {path}\n")
            for n in counts:
                f.write(f"{n} {cells[n]['speedup']:.4f}\n")
            f.write("\n\n")
    blocks = ", ".join(f"'{data}' index {i} with linespoints lw 2 title '{p}'"
                       for i, p in enumerate(table))
    script = (f"set terminal png size 800,560\nset output '{png}'\n"
              f"set title 'kelvadra -t N: speed-up over one thread (200,000 terms)'\n"
              f"set xlabel 'threads N'\nset ylabel 'speed-up'\nset key left top\n"
              f"set xrange [0:{counts[-1] + 1}]\nset yrange [0:{counts[-1] + 1}]\nset grid\n"
              f"plot x with lines dt 2 lc rgb 'gray' title 'N (ideal)', "
              f"0.8*x with lines dt 3 lc rgb 'gray' title '0.8 N', {blocks}\n")
    ok = subprocess.run(["gnuplot"], input=script, text=True, capture_output=True).returncode == 0
    os.unlink(data)
    if not ok and os.path.exists(png):
        os.unlink(png)
    return ok


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--suffix", default="")
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=10.0)
    ap.add_argument("--smoke", action="store_true")
    ap.add_argument("paths", nargs="+")
    a = ap.parse_args()
    program = os.path.abspath(a.program)

    cores = len(os.sched_getaffinity(0))
    counts = thread_counts(cores, a.smoke)
    repeats = 1 if a.smoke else a.repeats
    term_count = SMOKE_COUNT if a.smoke else TERMS_COUNT
    os.makedirs(a.work, exist_ok=True)
    sieve = os.path.join(os.path.abspath(a.work), "sieve.txt")
    write_sieve(sieve, term_count)
    run_dir = os.path.join(a.work, "run")

    load_before = load_average()
    widths, ranges = {}, {}
    for path in a.paths:
        width = SMOKE_WIDTH if a.smoke else range_width(program, run_dir, sieve, path, a.seconds)
        widths[path] = width
        for n in counts:
            high = RANGE_LOW + n * width
            ranges[(path, n)] = (RANGE_LOW, high, count_primes(RANGE_LOW, high))
    walls = {(p, n): [] for p in a.paths for n in counts}
    ceiling = {p: [] for p in a.paths}
    ceiling_primes = {}
    entries = None
    for _ in range(repeats):
        for path in a.paths:
            for n in counts:
                low, high, _ = ranges[(path, n)]
                wall, out = run_once(program, run_dir, sieve, low, high, path, n)
                walls[(path, n)].append(wall)
                entries = entries or entry_count(out)
            wall, ceiling_primes[path] = side_by_side(program, run_dir, sieve, path,
                                                      widths[path], counts[-1])
            ceiling[path].append(wall)
    load_after = load_average()
    entries = entries or 2 * term_count

    table, machine = {}, {}
    for path in a.paths:
        rate = lambda n: entries * ranges[(path, n)][2] / statistics.median(walls[(path, n)])
        one = rate(1)
        table[path] = {}
        for n in counts:
            table[path][n] = {"wall_seconds": statistics.median(walls[(path, n)]),
                              "wall_seconds_of_runs": walls[(path, n)],
                              "primes": ranges[(path, n)][2], "term_primes_per_second": rate(n),
                              "speedup": rate(n) / one, "efficiency": rate(n) / one / n}
        side = entries * ceiling_primes[path] / statistics.median(ceiling[path])
        machine[path] = {"wall_seconds": statistics.median(ceiling[path]),
                         "term_primes_per_second": side, "speedup": side / one,
                         "efficiency": side / one / counts[-1]}

    lines = [f"# Thread scaling ({'smoke run' if a.smoke else 'make bench'})", "",
             f"{2 * term_count:,} terms n*2^n+-1 ({entries:,} entries); median of {repeats} runs "
             f"each; {cores} cores.  N threads sieve {RANGE_LOW} .. {RANGE_LOW} + N x width, "
             "width: " + "; ".join(f"{p} {w:,}" for p, w in widths.items()) +
             " (about as long a run at every N; speed-up = throughput over the one-thread "
             "throughput).", "",
             f"Load average before: {load_before}; after: {load_after} (other work on the "
             "machine takes cores from the threaded runs).", "",
             "| Path | Threads | Wall s | Wall s, all runs | Term-primes/s | Speed-up | "
             "Speed-up / N |",
             "| --- | ---: | ---: | ---: | ---: | ---: | ---: |"]
    for path, cells in table.items():
        for n in counts:
            c = cells[n]
            runs = " ".join(f"{w:.2f}" for w in walls[(path, n)])
            lines.append(f"| {path} | {n} | {c['wall_seconds']:.3f} | {runs} | "
                         f"{c['term_primes_per_second']:.3e} | {c['speedup']:.2f} | "
                         f"{c['efficiency']:.2f} |")
    lines += ["", f"Machine ceiling: {counts[-1]} one-thread processes side by side, each over "
              "its own range of the one-thread width.", "",
              "| Path | Processes | Wall s | Term-primes/s | Speed-up | Speed-up / N |",
              "| --- | ---: | ---: | ---: | ---: | ---: |"]
    for path, c in machine.items():
        lines.append(f"| {path} | {counts[-1]} | {c['wall_seconds']:.3f} | "
                     f"{c['term_primes_per_second']:.3e} | {c['speedup']:.2f} | "
                     f"{c['efficiency']:.2f} |")
    lines += ["", "## Targets", "", "| Path | Threads | Speed-up / N | Target | Met |",
              "| --- | ---: | ---: | ---: | --- |"]
    targets = []
    for path, cells in table.items():
        for at, factor in TARGETS:
            n = cores if at == "cores" else at
            if n not in cells:
                continue
            met = cells[n]["efficiency"] >= factor
            targets.append({"path": path, "threads": n, "efficiency": cells[n]["efficiency"],
                            "target": factor, "met": met})
            lines.append(f"| {path} | {n} | {cells[n]['efficiency']:.3f} | {factor} | "
                         f"{'yes' if met else 'no'} |")
    os.makedirs(a.out, exist_ok=True)
    png = os.path.join(a.out, f"threads{a.suffix}.png")
    if plot(png, table, counts):
        lines += ["", f"![speed-up against threads](threads{a.suffix}.png)"]
    text = "\n".join(lines) + "\n"
    with open(os.path.join(a.out, f"threads{a.suffix}.md"), "w") as f:
        f.write(text)
    with open(os.path.join(a.out, f"threads{a.suffix}.json"), "w") as f:
        json.dump({"terms": 2 * term_count, "entries": entries, "widths": widths,
                   "cores": cores, "repeats": repeats, "machine_ceiling": machine,
                   "load_before": load_before, "load_after": load_after,
                   "cells": {p: {str(n): c for n, c in cells.items()}
                             for p, cells in table.items()},
                   "targets": targets}, f, indent=1)
    print(text, end="")


if __name__ == "__main__":
    main()
