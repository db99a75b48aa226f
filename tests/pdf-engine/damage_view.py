#!/usr/bin/env python3
"""`pdfinspect open` and `pdfinspect damage` list what a file lost or had repaired.

    damage_view.py PDFINSPECT

Three files written here: a sound one (no entry), one without a cross-reference
table (rebuilt, nothing lost) and the same cut inside its second page's content
stream (rebuilt, its /Length noted, that object lost, with its number and offset).
"""
import os
import subprocess
import sys
import tempfile


def pdf(with_xref):
    objs = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        b"<< /Length 9 >>\nstream\nq 1 w Q\n\nendstream",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R >>",
        b"<< /Length 44 >>\nstream\n0 0 m 100 100 l S 0 0 m 200 200 l S q Q q Q\nendstream",
    ]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for n, body in enumerate(objs, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    if with_xref:
        xref = len(out)
        out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
        for o in offsets:
            out += b"%010d 00000 n \n" % o
        out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    return bytes(out), offsets[5]


def run(tool, command, data):
    with tempfile.NamedTemporaryFile(suffix=".pdf") as f:
        f.write(data)
        f.flush()
        r = subprocess.run([tool, command, f.name], capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        raise SystemExit("%s exited %d: %s" % (command, r.returncode, r.stderr))
    return [line for line in r.stdout.splitlines() if line.startswith("damage")]


def main():
    tool = sys.argv[1]
    failures = []

    def expect(name, got, want):
        if got != want:
            failures.append("%s:\n  got  %r\n  want %r" % (name, got, want))

    sound, _ = pdf(True)
    expect("sound open", run(tool, "open", sound), ["damage=0 dropped=0"])
    expect("sound damage", run(tool, "damage", sound), ["damage=0 dropped=0"])
    rebuilt, _ = pdf(False)
    expect("rebuilt", run(tool, "damage", rebuilt),
           ["damage=1 dropped=0",
            "damage: xref_rebuilt repaired: cross-reference data unusable (Invalid cross-reference table); "
            "rebuilt by scanning the file"])
    data, at = pdf(False)
    cut = data[: at + 40]
    got = run(tool, "damage", cut)
    expect("cut head", got[:2], ["damage=3 dropped=0", rebuilt_line(run(tool, "open", rebuilt))])
    body = at + len(b"6 0 obj\n")
    data_at = body + len(b"<< /Length 44 >>\nstream\n")
    expect("cut object", got[2:],
           ["damage: syntax note offset=%d: Stream /Length 44 is incorrect, falling back to endstream scan" % data_at,
            "damage: object_lost lost object=6 0 offset=%d: Unexpected EOF while reading object 6 "
            "(no endobj found after %d bytes)" % (at, len(cut) - body)])
    for f in failures:
        print("FAILED", f)
    print("damage view: %d checks failed" % len(failures))
    return 1 if failures else 0


def rebuilt_line(lines):
    return lines[1] if len(lines) > 1 else ""


if __name__ == "__main__":
    sys.exit(main())
