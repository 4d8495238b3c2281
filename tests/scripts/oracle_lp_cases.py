#!/usr/bin/env python3
"""Cases of the large-prime differential test against PARI/GP.

generate DIR   reads DIR/plant.txt (oracle_lp_plant.gp: per case an id, the
               base, the prime range and the planted terms), adds filler
               terms of the same base beside each planted one and writes
               what test_oracle.sh's comparison reads: inputs/ID.abc in the
               three header forms in turn (one sign for the form that names
               it), cases.txt, cases.gp for oracle.gp and meta.json.
check DIR      the comparison of oracle_cases.py: factors file, output
               sieve and "is prime." lines against GP's smallest factors.
"""

import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_cases  # noqa: E402

SEED = 20261223
FILLERS = 100  # filler exponents per case: rows of 32 lanes for the AVX2 path
TOP_EXPONENT = 4294967295


def fillers(rng, planted, count):
    """Exponents near the planted ones: within 3000 of them, or 2..80 for
    small exponents, kept below 2^32; near 2^32 - 1 for a case without any."""
    centre = max((n for n, c in planted), default=TOP_EXPONENT)
    if centre <= 80:
        low, high = 2, 80
    else:
        low, high = max(2, centre - 3000), min(TOP_EXPONENT, centre + 3000)
    count = min(count, high - low + 1)
    values = set()
    if not planted:
        values.update({TOP_EXPONENT, TOP_EXPONENT - 1})
    while len(values) < count:
        values.add(rng.randint(low, high))
    return sorted(values - {n for n, c in planted})


def fillers_around(rng, n, below):
    """FILLERS - 1 exponents within 3000 of a planted n, `below` of them
    under it: with FILLERS entries a sign, the planted entry is the bottom
    row of lane 15 of the AVX2 path's 32, so only its row kernel finds it."""
    values_below, values_above = set(), set()
    while len(values_below) < below:
        values_below.add(rng.randint(max(2, n - 3000), n - 1))
    while len(values_above) < FILLERS - 1 - below:
        values_above.add(rng.randint(n + 1, min(TOP_EXPONENT, n + 3000)))
    return sorted(values_below | values_above)


def header(form, base, signs, p0):
    tail = f" // Sieved to {p0}"
    if form == "A":
        return "ABC $a*$b^$a$c" + tail
    if form == "B":
        return f"ABC $a*{base}^$a{oracle_cases.sign_text(signs[0])}" + tail
    return f"ABC $a*{base}^$a$b" + tail


def body_line(form, base, n, c):
    if form == "A":
        return f"{n} {base} {oracle_cases.sign_text(c)}"
    if form == "B":
        return f"{n}"
    return f"{n} {oracle_cases.sign_text(c)}"


def generate(out_dir):
    rng = random.Random(SEED)
    os.makedirs(os.path.join(out_dir, "inputs"), exist_ok=True)
    meta, lines, gp_cases = [], [], []
    with open(os.path.join(out_dir, "plant.txt")) as f:
        plants = [line.split() for line in f if line.strip()]
    for index, fields in enumerate(plants):
        cid, base, p0, p1 = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
        numbers = [int(v) for v in fields[4:]]
        planted = list(zip(numbers[0::2], numbers[1::2]))
        form = "ABC"[index % 3]
        signs = [planted[0][1]] if form == "B" and planted else [-1, 1]
        if form == "B" and not planted:
            form, signs = "A", [-1, 1]
        terms = set(planted)
        for n, c in planted:
            if len(signs) == 2:
                terms.add((n, -c))
        # Past the FMA form's bound the planted term sits in a row of the lanes.
        around = p0 >= 2**49 and len(planted) == 1 and planted[0][0] > 3000
        chosen = (fillers_around(rng, planted[0][0], 45) if around
                  else fillers(rng, planted, FILLERS))
        for n in chosen:
            for c in signs:
                terms.add((n, c))
        terms = sorted(terms)
        text = header(form, base, signs, p0) + "\n"
        text += "".join(body_line(form, base, n, c) + "\n" for n, c in terms)
        with open(os.path.join(out_dir, "inputs", cid + ".abc"), "w") as f:
            f.write(text)
        multisieve = index % 4 == 3
        args = ["-i", "input.abc", "-p", str(p0), "-P", str(p1), "-f", "factors.txt",
                "-o", "out.txt", "-q"] + (["-m"] if multisieve else [])
        meta.append(dict(id=cid, kind="file", base=base, p0=p0, p1=p1, terms=terms, dropped=[],
                         multisieve=multisieve, note=f"planted {planted}, form {form}"))
        lines.append(cid + "\t" + " ".join(args))
        gp_cases.append((cid, base, p0, p1, terms))
    oracle_cases.write_cases(out_dir, meta, lines, gp_cases)

if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("generate", "check"):
        sys.exit("usage: oracle_lp_cases.py generate|check DIR")
    if sys.argv[1] == "generate":
        generate(sys.argv[2])
    else:
        sys.exit(oracle_cases.check(sys.argv[2]))
