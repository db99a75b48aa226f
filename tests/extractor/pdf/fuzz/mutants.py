#!/usr/bin/env python3
"""Writes COUNT deterministic mutants of the preflight's small test PDFs and
replays them through the fuzz replay binary.

    mutants.py REPLAY [COUNT]

The seeds are the cases of preflight_pdfs.py up to 64 KiB (not the big
ones) and the LibreOffice export fixtures; each mutant takes one to four edits: byte
flips, cuts, copies of a range, and PDF syntax dropped in at random.
"""

import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import preflight_pdfs  # noqa: E402

FIXTURES = os.path.join(HERE, "..", "..", "..", "fixtures", "extractor", "pdf")
TOKENS = [b"obj", b" 0 obj <<", b">>", b"<<", b"/Type /ObjStm", b"/Type /XRef", b"/W [1 9 1]", b"/Parent 3 0 R",
          b"/Contents 4 0 R", b"/Resources", b"/XObject << /F 10 0 R >>", b" q ", b" Q ", b" Do ", b"/Fm0 Do",
          b" ID ", b" EI ", b"beginbfrange", b"endbfrange", b"<0000> <FFFF>", b"[", b"]", b"(", b")", b"R",
          b"stream\n", b"endstream", b"endobj", b"9999999999", b"-1", b"/Filter /FlateDecode",
          b"/DecodeParms << /Predictor 12 /Columns 4294967296 >>", b"/Subtype /Form", b"/N 3", b"%", b"#"]


def mutate(rng, data):
    data = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        if not data:
            data += rng.choice(TOKENS)
            continue
        kind = rng.randrange(5)
        i = rng.randrange(len(data))
        if kind == 0:
            for _ in range(rng.randint(1, 8)):
                data[rng.randrange(len(data))] = rng.randrange(256)
        elif kind == 1:
            del data[i:i + rng.randint(1, 64)]
        elif kind == 2:
            j = rng.randrange(len(data))
            data[j:j] = data[i:i + rng.randint(1, 256)]
        elif kind == 3:
            data[i:i] = rng.choice(TOKENS)
        else:
            del data[i:]
    return bytes(data)


def seeds(tmp):
    out = []
    cases = os.path.join(tmp, "seeds")
    preflight_pdfs.main(["", cases])
    for name in sorted(os.listdir(cases)):
        if name.endswith(".pdf"):
            out.append(os.path.join(cases, name))
    for name in sorted(os.listdir(FIXTURES)):
        if name.endswith(".pdf"):
            out.append(os.path.join(FIXTURES, name))
    # The object-stream bomb is left out: its mutants cost a quarter of a
    # second of inflating each and find nothing the small seeds do not.
    return [b for b in (open(p, "rb").read() for p in out) if len(b) <= 65536]


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    replay = argv[1]
    count = int(argv[2]) if len(argv) > 2 else 2000
    rng = random.Random(32)
    with tempfile.TemporaryDirectory(prefix="vostrel-preflight-mutants-") as tmp:
        base = seeds(tmp)
        out = os.path.join(tmp, "mutants")
        os.makedirs(out)
        for k in range(count):
            with open(os.path.join(out, "%05d.pdf" % k), "wb") as f:
                f.write(mutate(rng, rng.choice(base)))
        sys.exit(subprocess.run([replay, out]).returncode)


if __name__ == "__main__":
    main(sys.argv)
