#!/usr/bin/env python3
"""Runs two pdfinspect binaries over every PDF under a directory and compares
what they print, byte for byte: standard output, the log lines on standard
error and the exit status of each command.

    tools/pdfinspect/compare.py BEFORE AFTER [--root DIR] [--log LEVEL] [--jobs N] [--keep DIR]

BEFORE and AFTER are pdfinspect binaries (say the one of main and one's own
build). DIR defaults to ../shared/testdata/pdf beside the repository. Prints
the count of identical and different files and names each different file with
the first command that differs; --keep writes both outputs of those commands
there. Exit status 0 when every file is identical, 1 when one differs, 2 on a
usage error.
"""

import argparse
import concurrent.futures
import os
import pathlib
import subprocess
import sys

# Commands without arguments, then those that take a page index (page 0).
COMMANDS = [["open"], ["xref"], ["pages"], ["encryption"], ["info"], ["intent"], ["annots", "0"], ["inks", "0"]]
# A command still running after this long counts as a hang; its output is
# recorded as "timeout" so that a hang on one side only is a difference.
TIMEOUT_SECONDS = 120


def run(binary, log, command, path):
    argv = [binary, "--log=" + log, command[0], str(path)] + command[1:]
    try:
        p = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT_SECONDS)
        return (p.returncode, p.stdout, p.stderr)
    except subprocess.TimeoutExpired:
        return ("timeout", b"", b"")


def compare_file(before, after, log, path):
    """The first command whose outputs differ and both outputs, or None."""
    for command in COMMANDS:
        a = run(before, log, command, path)
        b = run(after, log, command, path)
        if a != b:
            return (command, a, b)
    return None


def keep(directory, root, path, command, a, b):
    base = pathlib.Path(directory) / (str(path.relative_to(root)).replace(os.sep, "__") + "." + command[0])
    base.parent.mkdir(parents=True, exist_ok=True)
    for side, (status, out, err) in (("before", a), ("after", b)):
        base.with_name(base.name + "." + side + ".stdout").write_bytes(out)
        base.with_name(base.name + "." + side + ".stderr").write_bytes(err)
        base.with_name(base.name + "." + side + ".status").write_text(str(status) + "\n")


def main():
    repo = pathlib.Path(__file__).resolve().parents[2]
    ap = argparse.ArgumentParser(description="Compare two pdfinspect binaries over a PDF corpus.")
    ap.add_argument("before")
    ap.add_argument("after")
    ap.add_argument("--root", default=str(repo.parent / "shared" / "testdata" / "pdf"))
    ap.add_argument("--log", default="trace", choices=["trace", "debug", "info", "warn", "error"])
    ap.add_argument("--jobs", type=int, default=min(6, os.cpu_count() or 1))
    ap.add_argument("--keep", help="directory for both outputs of each differing command")
    args = ap.parse_args()
    for b in (args.before, args.after):
        if not os.access(b, os.X_OK):
            print(f"not an executable: {b}", file=sys.stderr)
            return 2
    root = pathlib.Path(args.root)
    files = sorted(p for p in root.rglob("*") if p.is_file() and p.suffix.lower() == ".pdf")
    if not files:
        print(f"no PDF files under {root}", file=sys.stderr)
        return 2
    different = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        results = pool.map(lambda f: (f, compare_file(args.before, args.after, args.log, f)), files)
        for path, diff in results:
            if diff is None:
                continue
            command, a, b = diff
            channel = "status" if a[0] != b[0] else "stdout" if a[1] != b[1] else "stderr"
            different.append(f"{path.relative_to(root)}: {' '.join(command)} ({channel})")
            if args.keep:
                keep(args.keep, root, path, command, a, b)
    for line in different:
        print("different:", line)
    print(f"{len(files)} files, {len(COMMANDS)} commands each at --log={args.log}: "
          f"{len(files) - len(different)} identical, {len(different)} different")
    return 1 if different else 0


if __name__ == "__main__":
    sys.exit(main())
