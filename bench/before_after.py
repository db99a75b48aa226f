#!/usr/bin/env python3
"""Runs one Google Benchmark case from two builds in alternation and prints
the median time of each and their ratio, so that a change is judged in one
run on one machine state.

    bench/before_after.py BEFORE AFTER [--filter REGEX] [--rounds N]

BEFORE and AFTER are benchmark binaries of the same target (say main's and
one's own build). The default case is the open + count + every page run over
the generated 10,000-page file.
"""

import argparse
import json
import statistics
import subprocess
import sys


def one_round(binary, pattern):
    out = subprocess.run([binary, "--benchmark_filter=" + pattern, "--benchmark_format=json"],
                         capture_output=True, check=True, text=True).stdout
    runs = [b for b in json.loads(out)["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
    if not runs:
        raise SystemExit(f"{binary}: no benchmark matches {pattern}")
    return {b["name"]: (b["real_time"], b["time_unit"]) for b in runs}


def main():
    ap = argparse.ArgumentParser(description="Median times of one benchmark case from two builds.")
    ap.add_argument("before")
    ap.add_argument("after")
    ap.add_argument("--filter", default="^BM_OpenCountAllPages/10000$")
    ap.add_argument("--rounds", type=int, default=10)
    args = ap.parse_args()
    times = {"before": {}, "after": {}}
    for _ in range(max(1, args.rounds)):
        # Alternating spreads any drift of the machine over both sides.
        for side, binary in (("before", args.before), ("after", args.after)):
            for name, (t, unit) in one_round(binary, args.filter).items():
                times[side].setdefault(name, ([], unit))[0].append(t)
    for name in sorted(times["before"]):
        if name not in times["after"]:
            continue
        b, unit = times["before"][name]
        a, _ = times["after"][name]
        mb, ma = statistics.median(b), statistics.median(a)
        spread = max(b + a) / min(b + a) - 1 if min(b + a) > 0 else 0.0
        print(f"{name}: before {mb:.2f} {unit}, after {ma:.2f} {unit}, after/before {ma / mb:.3f} "
              f"(median of {len(b)} rounds; slowest run {spread:.1%} over the fastest)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
