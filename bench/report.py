#!/usr/bin/env python3
"""Joins the outputs of the benchmark executables into one summary table.

Reads, from the raw directory of bench/run.sh: arith.json (Google
Benchmark's JSON, or the same from bench/mini_benchmark.h), kernels.jsonl,
step.jsonl, primes.jsonl, e2e.jsonl and new_sieve.jsonl (one JSON object
per line).  Writes
a Markdown file (summary table, then the targets and whether each holds)
and a JSON file with the same rows plus the raw figures.  Every figure is
a median with its minimum and maximum; ratios between code paths come from
one run.

Targets:
- lane walk end to end reaches at least 85% of its kernel's throughput on
  workload (a): the per-prime work beside the kernel (timed against a stub
  kernel in one process), prime generation and event polling take under
  15% of the run; the whole run against the isolated kernel is shown
  beside it;
- the direct walk costs at most three times the lane walk per term-prime;
- peak memory under 24 bytes per entry plus 32 MiB;
- the prime generator's rate beside primesieve's, with the ratio;
- the tiny-prime pass of the new sieve -B -b 2 -n 1e9 -N 1.001e9 under 60
  seconds; every new-sieve and -k figure is shown beside the figure of the
  method it replaced.
"""
import argparse
import datetime
import json
import os
import platform
import statistics
import subprocess
import sys

LANE_SHARE_TARGET = 0.85
DIRECT_COST_TARGET = 3.0
# The AVX2 path over the AMD path, whole runs of the lane walk in one bench
# run: dense sieves (20,000 and 200,000 terms) and the small sieve.
AVX2_DENSE_TARGET = 3.5
AVX2_SMALL_TARGET = 3.0
MEMORY_BYTES_PER_ENTRY = 24
MEMORY_BASE_MIB = 32
NEW_SIEVE_TARGET_SECONDS = 60


def read_lines(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def stats(values):
    values = sorted(values)
    return {"median": statistics.median(values), "min": values[0], "max": values[-1],
            "samples": len(values)}


def num(x, decimals):
    return f"{x:.{decimals}f}"


def spread(s, decimals):
    return f"{s['min']:.{decimals}f}–{s['max']:.{decimals}f}"


def arith_rows(arith, arch):
    """ns per operation from items_per_second of every repetition."""
    by_name = {}
    for b in arith.get("benchmarks", []):
        if b.get("run_type", "iteration") != "iteration":
            continue
        ips = b.get("items_per_second")
        if not ips:
            continue
        by_name.setdefault(b["name"], []).append(1e9 / ips)
    used_by = {
        "x86-64": {"mulmod/chain": "double form, one dependent chain",
                   "mulmod/independent4": "double form, four independent chains",
                   "powmod": "scalar (factor verification)",
                   "powmod_two_lane": "two-lane form, intel and amd paths",
                   "invmod": "once per prime for bases other than 2",
                   "fill_powers_table/scalar": "scalar fill, per table entry",
                   "fill_powers_table/intel": "intel path's fill, per table entry",
                   "fill_powers_table/amd": "amd path's fill, per table entry"},
        "x86": {"mulmod/chain": "extended form, one dependent chain",
                "mulmod/independent4": "extended form, four independent chains",
                "powmod": "scalar, x87 path",
                "powmod_two_lane_sse2": "two-lane form, sse2 path",
                "invmod": "once per prime for bases other than 2",
                "fill_powers_table/scalar": "scalar fill, per table entry",
                "fill_powers_table/x87": "x87 path's fill, per table entry",
                "fill_powers_table/sse2": "sse2 path's fill, per table entry"},
    }[arch]
    rows, figures = [], {}
    for name, values in by_name.items():
        s = stats(values)
        figures[name] = s
        note = used_by.get(name, "")
        if name.startswith("fill_powers_table/") and not name.endswith("scalar") \
                and "fill_powers_table/scalar" in by_name:
            scalar = statistics.median(by_name["fill_powers_table/scalar"])
            note += f"; ×{scalar / s['median']:.2f} vs scalar"
        if name.startswith("powmod_two_lane") and "powmod" in by_name:
            scalar = statistics.median(by_name["powmod"])
            note += f"; ×{scalar / s['median']:.2f} vs scalar"
        rows.append(["Arithmetic", name, num(s["median"], 2), spread(s, 2), "ns/op", note])
    return rows, figures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--arch", required=True)
    ap.add_argument("--raw", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("--md", required=True)
    ap.add_argument("--json", required=True)
    ap.add_argument("--smoke", action="store_true")
    args = ap.parse_args()
    raw = args.raw

    with open(os.path.join(raw, "arith.json")) as f:
        arith = json.load(f)
    kernels = read_lines(os.path.join(raw, "kernels.jsonl"))
    steps = read_lines(os.path.join(raw, "step.jsonl"))
    primes = read_lines(os.path.join(raw, "primes.jsonl"))
    e2e = read_lines(os.path.join(raw, "e2e.jsonl"))
    new_sieve = read_lines(os.path.join(raw, "new_sieve.jsonl"))
    for name, lines in (("kernels", kernels), ("step", steps), ("primes", primes), ("e2e", e2e),
                        ("new sieve", new_sieve)):
        if not lines:
            sys.exit(f"report.py: no results from the {name} benchmark in {raw}")

    rows, arith_figures = arith_rows(arith, args.arch)

    # Kernels.
    l2_kb = kernels[0]["l2_kb"]
    for k in kernels:
        where = "fits L2" if k["record"] == "fit_l2" else "4× L2"
        note = f"{k['lanes']} lanes, record {k['record_bytes'] // 1024} KiB ({where})"
        if "portable" in k:
            note += f"; ×{k['speedup_median']:.2f} ({k['speedup_min']:.2f}–{k['speedup_max']:.2f}) vs {k['portable']}"
        rows.append(["Kernel", f"{k['name']} ({where})", num(k["median"], 3), spread(k, 3), "ns/lane step", note])

    # Per-prime step.
    for s in steps:
        note = (f"{s['entries']} entries; stub (kernel returns at once) {s['stub_median']:.2f} µs = "
                f"{100 * s['overhead_share_median']:.1f}% "
                f"({100 * s['overhead_share_min']:.1f}–{100 * s['overhead_share_max']:.1f}%) overhead")
        rows.append(["Per-prime step", f"{s['path']}, {s['terms']} terms", num(s["median"], 2), spread(s, 2),
                     "µs/prime", note])

    # Prime generator.
    gen = next(p for p in primes if p["name"] == "sieve_primes")
    ref = next((p for p in primes if p["name"] == "primesieve"), None)
    scale = 1e6
    rows.append(["Prime generator", "sieve_primes", num(gen["median"] / scale, 1),
                 f"{gen['min'] / scale:.1f}–{gen['max'] / scale:.1f}", "Mprimes/s",
                 f"{gen['primes']} primes in {gen['low']}..{gen['high']}, {gen['seconds_median']:.2f} s"])
    if ref:
        rows.append(["Prime generator", "primesieve::iterator (reference)", num(ref["median"] / scale, 1),
                     f"{ref['min'] / scale:.1f}–{ref['max'] / scale:.1f}", "Mprimes/s",
                     f"ratio sieve_primes/primesieve {ref['ratio_median']:.3f} "
                     f"({ref['ratio_min']:.3f}–{ref['ratio_max']:.3f})"])
    else:
        rows.append(["Prime generator", "primesieve (reference)", "-", "-", "-",
                     "skipped: no 32-bit primesieve library"])

    # End to end.
    def find_e2e(walk, path, terms):
        return next((r for r in e2e if r["walk"] == walk and r["path"] == path and r["terms"] == terms), None)

    paths = []
    for r in e2e:
        if r["path"] not in paths:
            paths.append(r["path"])
    # The small sieve (lane walk only) stands beside the two sizes of the
    # workloads; the per-size figures and targets below leave it out.
    sizes = sorted({r["terms"] for r in e2e if not r.get("small_sieve")})
    small, large = sizes[0], sizes[-1]
    for r in e2e:
        ns = 1e9 / r["median"]
        first = find_e2e(r["walk"], paths[0], r["terms"])
        versus = f"; ×{r['median'] / first['median']:.2f} vs {paths[0]}" if first is not r else ""
        note = (f"{r['entries']} entries × {r['primes']} primes ({r['low']}..{r['high']}); "
                f"{r['seconds_median']:.2f} s ({r['seconds_min']:.2f}–{r['seconds_max']:.2f}); "
                f"{ns:.3f} ns/term-prime; peak RSS {r['rss_mib_median']:.1f} MiB; "
                f"prefetch {'on' if r['prefetch'] else 'off'}{versus}")
        rows.append(["End to end", f"{r['walk']} walk, {r['path']}, {r['terms']} terms",
                     num(r["median"] / 1e6, 1), f"{r['min'] / 1e6:.1f}–{r['max'] / 1e6:.1f}",
                     "Mterm-primes/s", note])
    for walk in ("lane", "direct"):
        for path in paths:
            a, b = find_e2e(walk, path, small), find_e2e(walk, path, large)
            if not a or not b or a is b:
                continue
            per_tp = a["median"] / b["median"]  # cost per term-prime, large over small
            same_range_time = (b["seconds_median"] / b["primes"]) / (a["seconds_median"] / a["primes"])
            rows.append(["End to end", f"growth ×{large // small} terms, {walk} walk, {path}",
                         f"×{same_range_time:.2f}", "-", "time",
                         f"time for the same prime range ×{same_range_time:.2f} (cost per term-prime "
                         f"×{per_tp:.2f}); peak RSS {a['rss_mib_median']:.1f} → {b['rss_mib_median']:.1f} MiB "
                         f"(×{b['rss_mib_median'] / a['rss_mib_median']:.2f})"])

    # Targets.
    targets = []
    kernel_of_path = {k["name"]: k for k in kernels if k["record"] == "fit_l2"}
    gen_ns_per_prime = 1e9 / gen["median"]
    for path in paths:
        # Kernel share of a whole run of workload (a): the per-prime step's
        # work beside the kernel is timed against a stub kernel within one
        # process (a ratio that the machine's changing speed does not move);
        # the generator's share is its time per prime over the run's.
        lane = find_e2e("lane", path, small)
        step = next((s for s in steps if s["path"] == path and s["terms"] == small), None)
        if not lane or not step:
            continue
        per_prime_ns = lane["seconds_median"] * 1e9 / lane["primes"]
        generator_share = gen_ns_per_prime / per_prime_ns
        step_share = step["overhead_share_median"]
        share = (1 - generator_share) * (1 - step_share)
        prefetch = bool(lane["prefetch"])
        kernel = kernel_of_path.get(path + ("+prefetch" if prefetch else ""))
        versus = ""
        if kernel:
            whole = (lane["median"] * kernel["median"]) / 1e9
            versus = (f"; whole run against the isolated kernel, separate processes: {whole:.0%} "
                      f"({1e9 / lane['median']:.3f} vs {kernel['median']:.3f} ns/term-prime)")
        targets.append({
            "target": f"lane walk ≥ {LANE_SHARE_TARGET:.0%} of its kernel's throughput, other work "
                      f"< {1 - LANE_SHARE_TARGET:.0%} ({path}, workload (a))",
            "value": f"kernel {share:.1%} of the run: per-prime step work {step_share:.1%} of the step "
                     f"({step['stub_median']:.2f} of {step['median']:.2f} µs/prime), generator and "
                     f"polling {generator_share:.2%}{versus}",
            "holds": share >= LANE_SHARE_TARGET,
            "margin": f"{(share - LANE_SHARE_TARGET) * 100:+.1f} points"})
    for path in paths:
        lane, direct = find_e2e("lane", path, small), find_e2e("direct", path, small)
        if not lane or not direct:
            continue
        ratio = lane["median"] / direct["median"]
        if path == "avx2":
            # Its direct walk is the shared scalar one: what it costs beside
            # the vector lane walk is reported, not held to the target.
            targets.append({
                "target": f"direct walk beside lane walk per term-prime ({path}, {small} terms)",
                "value": f"×{ratio:.2f} ({1e9 / direct['median']:.2f} vs {1e9 / lane['median']:.2f} ns/term-prime)",
                "holds": True, "margin": "reported (scalar direct walk)"})
            continue
        targets.append({
            "target": f"direct walk ≤ {DIRECT_COST_TARGET:.0f}× lane walk per term-prime ({path}, {small} terms)",
            "value": f"×{ratio:.2f} ({1e9 / direct['median']:.2f} vs {1e9 / lane['median']:.2f} ns/term-prime)",
            "holds": ratio <= DIRECT_COST_TARGET,
            "margin": f"{(DIRECT_COST_TARGET / ratio - 1) * 100:+.0f}% headroom" if ratio <= DIRECT_COST_TARGET
                      else f"missed by {(ratio / DIRECT_COST_TARGET - 1) * 100:.0f}%"})
    # The AVX2 path against the AMD path in the same run, on the lane walk.
    if "avx2" in paths and "amd" in paths:
        lane_terms = sorted({r["terms"] for r in e2e if r["walk"] == "lane"})
        for terms in lane_terms:
            avx2, amd = find_e2e("lane", "avx2", terms), find_e2e("lane", "amd", terms)
            if not avx2 or not amd:
                continue
            small_sieve = bool(avx2.get("small_sieve"))
            goal = AVX2_SMALL_TARGET if small_sieve else AVX2_DENSE_TARGET
            ratio = avx2["median"] / amd["median"]
            targets.append({
                "target": f"avx2 ≥ {goal:.1f}× amd, lane walk, {terms} terms"
                          f" ({'small' if small_sieve else 'dense'} sieve)",
                "value": f"×{ratio:.2f} ({1e9 / avx2['median']:.3f} vs {1e9 / amd['median']:.3f} ns/term-prime)",
                "holds": ratio >= goal,
                "margin": f"{(ratio / goal - 1) * 100:+.0f}%"})
    worst = None
    for r in e2e:
        limit = (MEMORY_BYTES_PER_ENTRY * r["entries"]) / 2**20 + MEMORY_BASE_MIB
        used = r["rss_mib_max"]
        if worst is None or used / limit > worst[0]:
            worst = (used / limit, r, limit, used)
    _, r, limit, used = worst
    targets.append({
        "target": f"peak memory < {MEMORY_BYTES_PER_ENTRY} B/entry + {MEMORY_BASE_MIB} MiB (every run)",
        "value": f"worst {used:.1f} MiB of {limit:.1f} MiB allowed ({r['walk']} walk, {r['path']}, "
                 f"{r['entries']} entries)",
        "holds": all(x["rss_mib_max"] < MEMORY_BYTES_PER_ENTRY * x["entries"] / 2**20 + MEMORY_BASE_MIB
                     for x in e2e),
        "margin": f"{limit - used:.1f} MiB to spare"})
    if ref:
        targets.append({
            "target": "prime generator beside primesieve",
            "value": f"{gen['median'] / 1e6:.1f} vs {ref['median'] / 1e6:.1f} Mprimes/s, "
                     f"ratio {ref['ratio_median']:.3f}",
            "holds": True, "margin": "reported"})
    else:
        targets.append({"target": "prime generator beside primesieve",
                        "value": f"{gen['median'] / 1e6:.1f} Mprimes/s; no 32-bit primesieve to compare",
                        "holds": True, "margin": "reference skipped"})

    # New sieve and known factors, each beside the method it replaced.
    for r in new_sieve:
        what = {"pass": "tiny-prime pass", "whole -B": "whole -B run", "-k fold": "-k fold"}[r["what"]]
        if r["what"] == "-k fold":
            case = f"{r['case']} of the narrow build's factors file into its table"
        else:
            case = f"-n {r['nmin']} -N {r['nmax']}" + (f" -P {r['pmax']}" if r["pmax"] else "")
        note = (f"before: {r['before_seconds']:.2f} s ({r['before_kind']}), "
                f"×{r['before_seconds'] / r['median']:.0f} faster now")
        rows.append(["New sieve", f"{what}, {case}", num(r["median"], 2), spread(r, 2), "s", note])
    narrow = next((r for r in new_sieve if r["what"] == "pass" and r["case"] == "narrow 1e9"), None)
    if narrow:
        targets.append({
            "target": f"tiny-prime pass of -B -b 2 -n 1e9 -N 1.001e9 under {NEW_SIEVE_TARGET_SECONDS} s",
            "value": f"{narrow['median']:.2f} s (before {narrow['before_seconds']:.0f} s, {narrow['before_kind']})",
            "holds": narrow["median"] < NEW_SIEVE_TARGET_SECONDS,
            "margin": f"{NEW_SIEVE_TARGET_SECONDS - narrow['median']:.1f} s to spare"})

    # Metadata.
    cpu = platform.processor()
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next(line.split(":", 1)[1].strip() for line in f if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    load = ""
    try:
        with open(os.path.join(raw, "loadavg-start")) as f:
            load = " ".join(f.read().split()[:3])
    except OSError:
        pass
    try:
        rev = subprocess.run(["git", "-C", os.path.dirname(os.path.abspath(__file__)), "rev-parse", "--short",
                              "HEAD"], capture_output=True, text=True, timeout=10).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        rev = ""
    meta = {
        "arch": args.arch,
        "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "cpu": cpu, "cpus": os.cpu_count(), "l2_kb": l2_kb, "load_at_start": load, "commit": rev,
        "arith_library": arith.get("context", {}).get("library", "Google Benchmark"),
        "smoke": args.smoke,
    }

    md = [f"# kelvadra benchmarks, {args.arch} build" + (" (smoke run: figures meaningless)" if args.smoke else ""),
          "",
          f"{meta['date']}; {cpu}, {meta['cpus']} CPUs, L2 {l2_kb} KiB; load at start {load}; "
          f"commit {rev or '?'}; arithmetic timed with {meta['arith_library']}. "
          "Each figure: median and min–max of its samples.",
          "",
          "| Section | Measurement | Median | Min–max | Unit | Notes |",
          "|---|---|---|---|---|---|"]
    md += ["| " + " | ".join(row) + " |" for row in rows]
    md += ["", "## Targets", "", "| Target | Measured | Holds | Margin |", "|---|---|---|---|"]
    md += [f"| {t['target']} | {t['value']} | {'yes' if t['holds'] else 'NO'} | {t['margin']} |" for t in targets]
    md += ["",
           "Lane steps and term-primes: one modular product and one test per entry per prime. "
           "The kernel's share of a run is measured within one process (the per-prime step with its "
           "kernel against the same step with a kernel that returns at once) and with the generator's "
           "rate; the whole run against the isolated kernel (on a record that fits the L2 cache, plain "
           "or prefetching as the program chose) is shown beside it, but those are separate processes, "
           "and on a shared machine one process can run up to 1.6× slower than the next (see the "
           "kernels' min–max), so only ratios within one process are firm.",
           ""]
    lane_small = find_e2e("lane", paths[0], small)
    if lane_small["high"] - lane_small["low"] != 10**7 and not args.smoke:
        md[-1:-1] = ["", f"Workload (a) of this build sieves {lane_small['low']}..{lane_small['high']} "
                     "(the x87 path is too slow for the full 10^7 span within minutes); figures are "
                     "per term-prime, so they compare with the x86-64 build's."]
    text = "\n".join(md)

    result = {"meta": meta,
              "summary": [dict(zip(["section", "measurement", "median", "min_max", "unit", "notes"], row))
                          for row in rows],
              "targets": targets,
              "figures": {"arith": arith_figures, "kernels": kernels, "step": steps, "primes": primes,
                          "e2e": e2e, "new_sieve": new_sieve}}
    for path, content in ((args.md, text), (args.json, json.dumps(result, indent=1, ensure_ascii=False) + "\n")):
        tmp = path + ".tmp"
        with open(tmp, "w") as f:
            f.write(content)
        os.replace(tmp, path)


if __name__ == "__main__":
    main()
