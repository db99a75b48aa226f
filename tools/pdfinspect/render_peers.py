#!/usr/bin/env python3
"""Puts `pdfinspect render` and mutool side by side against pdftoppm.

    tools/pdfinspect/render_peers.py PDFINSPECT FILE[:PAGE] ... [--dpi N]
        [--list FILE] [--jobs N] [--timeout S] [--keep DIR] [--annotations]

PAGE is zero-based (default 0); --list reads further FILE[:PAGE] lines.
--annotations has pdfinspect paint annotation appearances, as both peers do.
Every page is rendered at N dpi (default 72) by pdfinspect, by pdftoppm and
by `mutool draw`, one process each, and the mean absolute RGB difference of
ours and of mutool's against pdftoppm's is printed with the three wall
times, then the distribution of both differences, the pages where ours is
worse than twice mutool's (and by more than 2) and the summed times. A tool
that fails leaves its column as "-". Exit status 2 when a tool is missing.
"""

import argparse
import concurrent.futures
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from render_compare import read_pnm


def rgb_rows(image):
    """Rows of an image as RGB bytes."""
    w, h, pixels, c = image
    rows = []
    for y in range(h):
        row = pixels[y * w * c:(y + 1) * w * c]
        if c == 3:
            rows.append(row)
        elif c == 1:
            rows.append(bytes(v for v in row for _ in range(3)))
        else:
            out = bytearray(w * 3)
            out[0::3], out[1::3], out[2::3] = row[0::c], row[1::c], row[2::c]
            rows.append(bytes(out))
    return rows


def mean_difference(a, b):
    w, h = min(a[0], b[0]), min(a[1], b[1])
    ra, rb = rgb_rows(a), rgb_rows(b)
    total = 0
    for y in range(h):
        total += sum(abs(p - q) for p, q in zip(ra[y][:w * 3], rb[y][:w * 3]))
    return total / max(1, 3 * w * h)


def timed(cmd, timeout):
    start = time.monotonic()
    try:
        run = subprocess.run(cmd, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, timeout, "timeout", ""
    return run.returncode, time.monotonic() - start, run.stderr.decode(errors="replace"), run.stdout.decode()


def one_page(args, spec, tmp):
    path, page = spec
    base = os.path.join(tmp, f"{abs(hash((path, page)))}")
    result = {"spec": f"{path}:{page}", "ours": None, "mutool": None, "times": [None, None, None], "warn": ""}
    rc, t, err, out = timed([args.pdfinspect, "render", path, str(page), base + ".rgba", "--dpi", str(args.dpi),
                        "--format", "rgba"] + (["--annotations"] if args.annotations else []), args.timeout)
    result["times"][0] = t
    ours = None
    if rc == 0:
        result["warn"] = err.strip().splitlines()[0][:100] if err.strip() else ""
        ours = base + ".rgba"
        size = dict(kv.split("=", 1) for kv in out.split() if "=" in kv)
    else:
        result["warn"] = ("rc " + str(rc) + ": " + (err.strip().splitlines() or [""])[-1])[:100]
    rc, t, _, _ = timed(["pdftoppm", "-r", str(args.dpi), "-f", str(page + 1), "-l", str(page + 1), "-singlefile",
                      path, base + ".ref"], args.timeout)
    result["times"][1] = t
    ref_path = next((base + ".ref" + e for e in (".ppm", ".pgm") if os.path.exists(base + ".ref" + e)), None)
    if rc != 0 or ref_path is None:
        return result
    ref = read_pnm(ref_path)
    # "-F pnm" alone writes grey; the comparison is of colour pictures.
    rc, t, _, _ = timed(["mutool", "draw", "-q", "-r", str(args.dpi), "-c", "rgb", "-F", "pnm", "-o", base + ".mu.pnm",
                         path, str(page + 1)], args.timeout)
    result["times"][2] = t
    if rc == 0 and os.path.exists(base + ".mu.pnm") and os.path.getsize(base + ".mu.pnm") > 0:
        result["mutool"] = mean_difference(read_pnm(base + ".mu.pnm"), ref)
    if ours:
        w, h = int(size["width"]), int(size["height"])
        with open(ours, "rb") as f:
            result["ours"] = mean_difference((w, h, f.read(), 4), ref)
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
        name = os.path.basename(path) + f"_{page}"
        for src, ext in ((ours, ".ours.rgba"), (ref_path, ".ref" + ref_path[-4:]), (base + ".mu.pnm", ".mu.pnm")):
            if src and os.path.exists(src):
                shutil.copy(src, os.path.join(args.keep, name + ext))
    for f in os.listdir(tmp):
        if f.startswith(os.path.basename(base)):
            os.remove(os.path.join(tmp, f))
    return result


def parse_spec(text):
    if ":" in text and text.rsplit(":", 1)[1].isdigit():
        path, page = text.rsplit(":", 1)
        return path, int(page)
    return text, 0


def fmt(v):
    return "-" if v is None else f"{v:.2f}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("pdfinspect")
    ap.add_argument("files", nargs="*")
    ap.add_argument("--list")
    ap.add_argument("--dpi", type=int, default=72)
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=120)
    ap.add_argument("--keep")
    ap.add_argument("--annotations", action="store_true")
    args = ap.parse_args()
    for tool in ("pdftoppm", "mutool"):
        if shutil.which(tool) is None:
            print(f"render_peers: {tool} not found; skipped", file=sys.stderr)
            return 2
    specs = [parse_spec(s) for s in args.files]
    if args.list:
        with open(args.list) as f:
            specs += [parse_spec(line.strip()) for line in f if line.strip()]
    with tempfile.TemporaryDirectory() as tmp:
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            results = list(pool.map(lambda s: one_page(args, s, tmp), specs))
    print("ours\tmutool\tt_ours\tt_pdftoppm\tt_mutool\tpage\tnote")
    for r in results:
        print(f"{fmt(r['ours'])}\t{fmt(r['mutool'])}\t" + "\t".join(fmt(t) for t in r["times"]) +
              f"\t{r['spec']}\t{r['warn']}")
    ours = [r["ours"] for r in results if r["ours"] is not None]
    mu = [r["mutool"] for r in results if r["mutool"] is not None]
    if ours and mu:
        print(f"pages {len(results)}: ours median {statistics.median(ours):.2f} mean {statistics.mean(ours):.2f}; "
              f"mutool median {statistics.median(mu):.2f} mean {statistics.mean(mu):.2f}")
        worse = [r for r in results if r["ours"] is not None and r["mutool"] is not None
                 and r["ours"] > 2 * r["mutool"] and r["ours"] - r["mutool"] > 2]
        better = [r for r in results if r["ours"] is not None and r["mutool"] is not None
                  and r["mutool"] > 2 * r["ours"] and r["mutool"] - r["ours"] > 2]
        print(f"ours worse than twice mutool (by >2): {len(worse)}; mutool worse: {len(better)}; "
              f"ours past 30: {sum(1 for v in ours if v > 30)}; not compared: {len(results) - len(ours)}")
    for i, name in enumerate(("ours", "pdftoppm", "mutool")):
        times = [r["times"][i] for r in results if r["times"][i] is not None]
        print(f"time {name}: {sum(times):.2f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
