#!/usr/bin/env python3
"""Cases and comparison of the differential test against PARI/GP.

generate DIR   writes a reproducible set of small sieves (fixed seed) into
               DIR: cases.txt (one line per case: id, then the program's
               arguments), inputs/ID.abc for the sieve-file cases, cases.gp
               (the terms and prime range of every case, for oracle.gp) and
               meta.json (what the comparison needs).
check DIR      compares every run directory DIR/runs/ID-PATH-VARIANT with
               the smallest factors that GP found (DIR/gp_out.txt): the
               factors file as a set of lines "p | n*b^n+c" whose primes
               never decrease, the surviving terms of the output sieve, its
               sieved-to prime and the "... is prime." lines.  Exits 1 on
               any mismatch.

Sieve-file cases run the program over [P0, P1] on an ABC file; new-sieve
cases (-B) start from every exponent N0..N1, less the even terms (odd base)
and the algebraic terms of the builder's rule, which this script computes
by its own enumeration, and are compared with GP over [3, P1].
"""

import json
import math
import os
import random
import sys

SEED = 20240917
MIN_TERMS = 6  # the larger of the two builds' minimum terms per sign


def sign_text(c):
    return "+1" if c > 0 else "-1"


def term_name(n, b, c):
    return f"{n}*{b}^{n}{sign_text(c)}"


# ---- Exponent sets and prime ranges -------------------------------------------


def exponent_set(rng, style):
    if style == "dense_low":
        start = rng.choice([2, 2, 3, 5])
        return list(range(start, start + rng.randint(110, 200)))
    if style == "dense":
        start = rng.randint(1000, 200000)
        step = rng.choice([1, 1, 2, 3, 6])
        return list(range(start, start + step * rng.randint(100, 180), step))
    if style == "scattered":
        # Spread over 2..2^22, a third of them above 2^20, with edge values.
        values = {2, 3, 1 << 20, (1 << 20) + 1, 1 << 22}
        while len(values) < rng.randint(70, 110):
            if rng.random() < 0.35:
                values.add(rng.randint((1 << 20) + 2, 1 << 22))
            else:
                values.add(rng.randint(2, 1 << 20))
        return sorted(values)
    if style == "high":
        # Exponents of 31 and 32 bits in one window of 2^22 (the top one holds
        # 2^32 - 1), so that the automatic dummy limit adds few dummies.
        top = rng.random() < 0.5
        low = (1 << 32) - (1 << 22) if top else rng.randint(1 << 31, (1 << 32) - (1 << 23))
        values = {4294967295, 4294967294} if top else {low}
        while len(values) < rng.randint(50, 80):
            values.add(rng.randint(low, low + (1 << 22) - 1))
        return sorted(values)
    if style == "to90":
        return list(range(2, 91))
    if style == "near65537":
        start = rng.randint(90000, 100000)
        return list(range(start, start + 150))
    raise ValueError(style)


def prime_width(rng, p, smallest=1500, largest=4000):
    """Width of a range near p that holds roughly the chosen number of primes."""
    return int(rng.randint(smallest, largest) * math.log(max(p, 10)))


def prime_range(rng, nmax, relation, base):
    half = nmax // 2
    # Bases with a small prime factor mostly start at 3, so that factor is sieved.
    start_low = rng.random() < (0.8 if base in (10, 12, 47) else 0.5)
    if relation == "below":  # every prime takes the direct walk
        p0 = 3 if start_low else rng.randint(3, max(3, half // 4))
        p1 = min(half, p0 + prime_width(rng, p0))
    elif relation == "across":  # direct walk, then the lane walk above nmax/2
        w = prime_width(rng, half)
        p0 = max(3, half - rng.randint(w // 4, w // 2))
        if start_low and base in (10, 12, 47) and half < 20000:
            p0 = 3
        p1 = half + rng.randint(w // 4, w // 2)
    elif relation == "above":  # lane walk only
        p0 = half + rng.randint(1, 1000)
        p1 = p0 + prime_width(rng, p0, 1000, 3000)
    elif relation == "65537":  # the prime dividing the base, in the lane walk
        p0 = 65537 - rng.randint(2, 20000)
        p1 = 65537 + rng.randint(2, 12000)
    else:
        raise ValueError(relation)
    p1 = min(p1, 2147483647)
    assert 2 < p0 < p1, (nmax, relation, p0, p1)
    return p0, p1


def choose_signs(rng):
    return rng.choice([[-1], [1], [-1, 1], [-1, 1]])


# ---- ABC files ---------------------------------------------------------------


def abc_text(rng, base, terms, signs, p0):
    """One of the three header forms (B only for one sign), with comments."""
    forms = ["A", "C"] + (["B"] if len(signs) == 1 else [])
    form = rng.choice(forms)
    tail = f" // Sieved to {p0}" if rng.random() < 0.5 else ""
    lines = []
    if rng.random() < 0.4:
        lines.append("# generated sieve")
        lines.append("")
    if form == "A":
        lines.append("ABC $a*$b^$a$c" + tail)
        body = [f"{n} {base} {sign_text(c)}" for n, c in terms]
    elif form == "B":
        lines.append(f"ABC $a*{base}^$a{sign_text(signs[0])}" + tail)
        body = [f"{n}" for n, c in terms]
    else:
        lines.append(f"ABC $a*{base}^$a" + rng.choice(["$b", "+$b"]) + tail)
        body = [f"{n} {sign_text(c)}" for n, c in terms]
    rng.shuffle(body)  # arrival order does not matter to the table
    for i, line in enumerate(body):
        lines.append(line)
        if i == len(body) // 2 and rng.random() < 0.4:
            lines.append("# half way")
    return form, "\n".join(lines) + "\n"


# ---- Builder rule of a new sieve ---------------------------------------------


def integer_root(q, t):
    """m with m^t = q, or None."""
    m = round(q ** (1.0 / t))
    for guess in (m - 1, m, m + 1):
        if guess >= 2 and guess**t == q:
            return guess
    return None


def algebraic(u, c, b, nmax):
    """True when u*b^u+c has the builder's algebraic factor: u = m^t*b^e with
    m >= 2, t >= 2 (odd for c = +1), b^(2e) <= nmax and t | e + u."""
    e, h = 0, 1
    while h * h <= nmax:
        if u % h != 0:
            break
        q = u // h
        t = 2
        while (1 << t) <= q:
            if (e + u) % t == 0 and (c < 0 or t % 2 == 1) and integer_root(q, t):
                return True
            t += 1
        e, h = e + 1, h * b
    return False


def tiny_prime_survivors(b, terms, bound):
    """Terms with no prime factor 3 <= p <= bound other than themselves."""
    primes = [p for p in range(3, bound + 1, 2) if all(p % d for d in range(3, math.isqrt(p) + 1, 2))]
    left = []
    for n, c in terms:
        value = n * b**n + c if n <= 31 else 0
        if not any((n * pow(b, n, p) + c) % p == 0 and p != value for p in primes):
            left.append((n, c))
    return left


# ---- Case list ---------------------------------------------------------------

FILE_CASES = [
    # base, exponent style, prime range against nmax/2
    (2, "dense_low", "across"),
    (2, "scattered", "below"),
    (2, "dense", "above"),
    (3, "dense_low", "below"),
    (3, "scattered", "above"),
    (5, "dense", "across"),
    (5, "high", "below"),
    (10, "dense", "above"),
    (10, "scattered", "across"),
    (12, "dense_low", "below"),
    (12, "scattered", "above"),
    (47, "to90", "across"),  # 47 divides the base and takes the lane walk
    (47, "dense", "below"),
    (4294967291, "dense", "across"),
    (4294967291, "scattered", "above"),
    (4294967295, "near65537", "65537"),  # 65537 divides 2^32 - 1
    ("large", "scattered", "below"),
    ("large", "dense_low", "above"),
    ("large", "high", "below"),
]

NEW_CASES = [
    # base, N0, N1, P1, signs
    (2, 10, 1000, 5000, [-1, 1]),
    (2, 1, 600, 3000, [-1, 1]),  # 1*2^1+1 = 3 and 2*2^2-1 = 7 are prime
    (3, 0, 1500, 3000, [-1]),
    (3, 10, 700, 2500, [-1, 1]),
    (5, 100000, 100500, 400, [-1, 1]),  # tiny primes to 316, then 317..400
    (10, 1, 1800, 8000, [1]),
    (12, 100, 1100, 2000, [-1, 1]),
    (47, 2, 400, 1000, [-1]),
    (4294967291, 5000, 5900, 12000, [1]),
    (3, 40000, 41000, 149, [-1, 1]),  # pmax below B + 1
    (2, 1000000, 1000300, 1200, [-1]),  # tiny primes up to 1000
    ("large", 2, 800, 4000, [-1, 1]),
]


def large_base(rng):
    return rng.choice([rng.randint(1 << 31, 4294967291), rng.randint(65536, 1 << 31)])


def sign_switches(rng, signs):
    if signs == [-1]:
        return ["-W"]
    if signs == [1]:
        return ["-C"]
    return [] if rng.random() < 0.5 else ["-C", "-W"]


def extra_switches(rng):
    extra = []
    if rng.random() < 0.25:
        extra.append("-m")
    if rng.random() < 0.3:
        extra += ["-d", str(rng.choice([1, 10, 100, 1000]))]
    if rng.random() < 0.7:
        extra.append("-q")
    return extra


def write_cases(out_dir, meta, lines, gp_cases):
    """cases.txt (id, tab, arguments), meta.json and cases.gp for oracle.gp."""
    with open(os.path.join(out_dir, "cases.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(out_dir, "meta.json"), "w") as f:
        json.dump(meta, f)
    with open(os.path.join(out_dir, "cases.gp"), "w") as f:
        f.write(f"cases = vector({len(gp_cases)});\n")
        for i, (cid, base, p0, p1, terms) in enumerate(gp_cases):
            ns = ",".join(str(n) for n, c in terms)
            cs = ",".join(str(c) for n, c in terms)
            f.write(f'cases[{i + 1}] = ["{cid}", {base}, {p0}, {p1}, [{ns}], [{cs}]];\n')


def generate(out_dir):
    rng = random.Random(SEED)
    os.makedirs(os.path.join(out_dir, "inputs"), exist_ok=True)
    meta, lines, gp_cases = [], [], []
    for index, (base, style, relation) in enumerate(FILE_CASES):
        if base == "large":
            base = large_base(rng)
        signs = choose_signs(rng)
        exps = exponent_set(rng, style)
        terms = []
        for c in signs:
            keep = exps if len(signs) == 1 else [n for n in exps if rng.random() < 0.85]
            terms += [(n, c) for n in keep]
        p0, p1 = prime_range(rng, max(n for n, c in terms), relation, base)
        cid = f"f{index:02d}"
        form, text = abc_text(rng, base, terms, signs, p0)
        with open(os.path.join(out_dir, "inputs", cid + ".abc"), "w") as f:
            f.write(text)
        extra = extra_switches(rng)
        args = ["-i", "input.abc", "-p", str(p0), "-P", str(p1), "-f", "factors.txt", "-o", "out.txt"] + extra
        meta.append(dict(id=cid, kind="file", base=base, p0=p0, p1=p1, terms=terms, dropped=[],
                         multisieve="-m" in extra, note=f"{style}, {relation}, form {form}"))
        lines.append(cid + "\t" + " ".join(args))
        gp_cases.append((cid, base, p0, p1, terms))

    for index, (base, n0, n1, p1, signs) in enumerate(NEW_CASES):
        if base == "large":
            base = large_base(rng)
        # A new sieve holds no exponent below 2.
        candidates = [(n, c) for c in signs for n in range(max(n0, 2), n1 + 1)]
        kept, dropped = [], []
        for n, c in candidates:
            if (base % 2 == 1 and n % 2 == 1) or algebraic(n, c, base, n1):
                dropped.append((n, c))
            else:
                kept.append((n, c))
        bound = int(min(math.sqrt(n1), p1))
        survivors = tiny_prime_survivors(base, kept, bound)
        for c in signs:
            assert sum(1 for n, s in survivors if s == c) >= MIN_TERMS, (base, n0, n1, c)
        cid = f"b{index:02d}"
        extra = extra_switches(rng)
        args = ["-B", "-b", str(base), "-n", str(n0), "-N", str(n1), "-P", str(p1)]
        args += sign_switches(rng, signs) + ["-f", "factors.txt", "-o", "out.txt"] + extra
        meta.append(dict(id=cid, kind="new", base=base, p0=3, p1=p1, terms=kept, dropped=dropped,
                         multisieve="-m" in extra, note=f"new sieve, tiny primes to {bound}"))
        lines.append(cid + "\t" + " ".join(args))
        gp_cases.append((cid, base, 3, p1, kept))

    write_cases(out_dir, meta, lines, gp_cases)
    pairs = sum(len(t) for *_, t in gp_cases)
    print(f"{len(meta)} cases, {pairs} terms for GP")


# ---- Comparison --------------------------------------------------------------


def parse_factor_line(line, multisieve):
    """(p, n, b, c) from "p | n*b^n+c" or "(n*b^n+c)%p"."""
    line = line.strip()
    if multisieve:
        if not (line.startswith("(") and ")%" in line):
            return None
        term, p = line[1:].split(")%", 1)
    else:
        if " | " not in line:
            return None
        p, term = line.split(" | ", 1)
    try:
        k, rest = term.split("*", 1)
        b, rest = rest.split("^", 1)
        sign_at = max(rest.rfind("+"), rest.rfind("-"))
        n, c = rest[:sign_at], rest[sign_at:]
        if k != n or c not in ("+1", "-1"):
            return None
        return int(p), int(n), int(b), int(c)
    except ValueError:
        return None


def parse_abc(text):
    """(sieved-to prime or None, set of (n, c)) of an output sieve."""
    rows = [r for r in text.splitlines() if r.strip() and not r.startswith("#")]
    if not rows:
        raise ValueError("empty output sieve")
    header, body = rows[0], rows[1:]
    sieved = None
    if "//" in header:
        digits = "".join(ch if ch.isdigit() else " " for ch in header.split("//", 1)[1]).split()
        sieved = int(digits[-1]) if digits else None
    head = header.split("//")[0].strip()
    terms = set()
    if head.startswith("ABC $a*$b^$a$c"):
        for r in body:
            n, _, c = r.split()
            terms.add((int(n), int(c)))
    elif head.endswith("$b"):
        for r in body:
            n, c = r.split()
            terms.add((int(n), int(c)))
    else:
        c = -1 if head.endswith("-1") else 1
        for r in body:
            terms.add((int(r.split()[0]), c))
    return sieved, terms


def check_run(case, expect, run_dir, problems):
    label = f"{os.path.basename(run_dir)} ({case['note']}): kelvadra {case['args']}"

    def fail(text):
        problems.append(f"MISMATCH {label}\n    {text}")

    def read(name):
        path = os.path.join(run_dir, name)
        return open(path).read() if os.path.exists(path) else None

    rc = (read("rc") or "").strip()
    if rc != "0":
        tail = "\n      ".join((read("stdout") or "").splitlines()[-6:])
        fail(f"exit status {rc or '?'}; last output:\n      {tail}")
        return
    b = case["base"]
    stdout = read("stdout") or ""

    wanted = {f"{p} | {term_name(n, b, c)}" for (n, c), (p, eq) in expect.items() if p > 0}
    got, last_p = [], 0
    for line in (read("factors.txt") or "").splitlines():
        parsed = parse_factor_line(line, case["multisieve"])
        if parsed is None or parsed[2] != b:
            fail(f"unparsed factors line {line!r}")
            continue
        p, n, _, c = parsed
        if p < last_p:
            fail(f"factor primes decrease down the file at {line!r}")
        last_p = p
        got.append(f"{p} | {term_name(n, b, c)}")
    if len(got) != len(set(got)):
        fail(f"repeated factor lines: {sorted({g for g in got if got.count(g) > 1})[:5]}")
    missing, extra = sorted(wanted - set(got)), sorted(set(got) - wanted)
    if missing:
        fail(f"{len(missing)} factors missing (GP has them), e.g. {missing[:5]}")
    if extra:
        fail(f"{len(extra)} factors not in GP's list, e.g. {extra[:5]}")

    out = read("out.txt")
    if out is None:
        fail("no output sieve out.txt")
        return
    try:
        sieved, survivors = parse_abc(out)
    except (ValueError, IndexError) as e:
        fail(f"unreadable output sieve: {e}")
        return
    if sieved != case["p1"]:
        fail(f"output sieve records sieved to {sieved}, expected {case['p1']}")
    wanted_left = {t for t, (p, eq) in expect.items() if p == 0}
    lost, kept = sorted(wanted_left - survivors), sorted(survivors - wanted_left)
    if lost:
        fail(f"{len(lost)} terms without factor in GP missing from the output sieve, e.g. "
             f"{[term_name(n, b, c) for n, c in lost[:5]]}")
    if kept:
        fail(f"{len(kept)} terms left in the output sieve that GP factors or the builder drops, e.g. "
             f"{[term_name(n, b, c) for n, c in kept[:5]]}")
    for (n, c), (p, eq) in expect.items():
        if eq and f"{term_name(n, b, c)} is prime." not in stdout:
            fail(f"no line '{term_name(n, b, c)} is prime.'")


def check(out_dir):
    with open(os.path.join(out_dir, "meta.json")) as f:
        meta = {m["id"]: m for m in json.load(f)}
    args = {}
    with open(os.path.join(out_dir, "cases.txt")) as f:
        for line in f:
            cid, text = line.rstrip("\n").split("\t")
            args[cid] = text
    expect = {cid: {} for cid in meta}
    with open(os.path.join(out_dir, "gp_out.txt")) as f:
        for line in f:
            cid, n, c, p, eq = line.split()
            expect[cid][(int(n), int(c))] = (int(p), int(eq))
    problems = []
    for cid, case in meta.items():
        case["args"] = args[cid]
        want = {tuple(t) for t in case["terms"]}
        if set(expect[cid]) != want:
            problems.append(f"GP output incomplete for case {cid}")
            continue
        # The builder's even and algebraic removals: neither factors nor survivors.
        for t in case["dropped"]:
            expect[cid][tuple(t)] = (-1, 0)
    runs = sorted(os.listdir(os.path.join(out_dir, "runs")))
    for run in runs:
        cid = run.split("-", 1)[0]
        check_run(meta[cid], expect[cid], os.path.join(out_dir, "runs", run), problems)
    for text in problems:
        print(text)
    if problems:
        print(f"The inputs of every case are re-created by: {sys.argv[0]} generate DIR")
    failed = len({p.split()[1] for p in problems if p.startswith("MISMATCH")})
    print(f"oracle: {len(runs) - failed} passed, {failed} failed")
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("generate", "check"):
        sys.exit("usage: oracle_cases.py generate|check DIR")
    if sys.argv[1] == "generate":
        generate(sys.argv[2])
    else:
        sys.exit(check(sys.argv[2]))
