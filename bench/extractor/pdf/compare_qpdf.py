#!/usr/bin/env python3
"""Preflight time per MB over a folder of PDFs beside `qpdf --check` on the
same files, one run each, and their ratio.

    compare_qpdf.py BENCH_BINARY [DIR]   (DIR defaults to ../shared/testdata/pdf)
"""

import json
import os
import subprocess
import sys
import time


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    bench = argv[1]
    folder = argv[2] if len(argv) > 2 else "../shared/testdata/pdf"
    files = sorted(os.path.join(d, f) for d, _, fs in os.walk(folder) for f in fs if f.endswith(".pdf"))
    mb = sum(os.path.getsize(f) for f in files) / 1e6
    run = subprocess.run([bench, folder, "--benchmark_format=json", "--benchmark_min_time=0"],
                         capture_output=True, text=True, check=True)
    result = json.loads(run.stdout)["benchmarks"][0]
    preflight_s = result["real_time"] / 1000.0
    start = time.monotonic()
    for f in files:
        subprocess.run(["qpdf", "--check", f], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    qpdf_s = time.monotonic() - start
    # qpdf runs once per file: its process start is measured apart.
    start = time.monotonic()
    for _ in range(50):
        subprocess.run(["qpdf", "--version"], stdout=subprocess.DEVNULL)
    startup_s = (time.monotonic() - start) / 50 * len(files)
    print("%d files, %.1f MB" % (len(files), mb))
    print("preflight:    %8.2f s  %7.1f ms/MB  (refused %d)" % (preflight_s, 1000 * preflight_s / mb,
                                                              result["refused"]))
    print("qpdf --check: %8.2f s  %7.1f ms/MB  (one process per file)" % (qpdf_s, 1000 * qpdf_s / mb))
    work_s = max(qpdf_s - startup_s, 1e-9)
    print("  less process start (%.2f s): %.2f s  %7.1f ms/MB" % (startup_s, work_s, 1000 * work_s / mb))
    print("ratio qpdf / preflight: %.2f, without qpdf's process start %.2f" % (qpdf_s / preflight_s,
                                                                            work_s / preflight_s))


if __name__ == "__main__":
    main(sys.argv)
