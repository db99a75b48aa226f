#!/usr/bin/env python3
"""Seeded mutants of PDF files through `pdfinspect tables FILE` (every page),
for a sanitizer build:

    tests/pdf-engine/tables_mutants.py PDFINSPECT OUT_DIR SEED.pdf... [--count N] [--seed S] [--jobs J]

Each seed is also written uncompressed (qpdf --qdf, when qpdf is installed),
so that mutations reach content streams: the rules, boxes and text that the
table detectors read. A mutant flips, overwrites, inserts or deletes a few
bytes, or truncates the file. An error exit is a correct answer to a broken
file; a signal, a sanitizer report or a run over the timeout is a failure,
listed with the mutant kept in OUT_DIR; the others are deleted.
"""
import argparse
import concurrent.futures
import pathlib
import random
import shutil
import subprocess
import sys


def mutate(rng, data):
    data = bytearray(data)
    for _ in range(rng.randint(1, 8)):
        if not data:
            break
        op = rng.randrange(5)
        at = rng.randrange(len(data))
        if op == 0:
            data[at] ^= 1 << rng.randrange(8)
        elif op == 1:
            data[at] = rng.choice([0, 0xff, 0x7f, 0x80, ord('-'), ord('9'), ord('.'), rng.randrange(256)])
        elif op == 2:
            data[at:at] = bytes(rng.choice(b'0123456789.- mlreSfnq') for _ in range(rng.randint(1, 16)))
        elif op == 3:
            del data[at:at + rng.randint(1, 64)]
        else:
            del data[at:]
    return bytes(data)


def seeds_of(paths, out):
    seeds = []
    for p in paths:
        data = pathlib.Path(p).read_bytes()
        seeds.append(data)
        if shutil.which('qpdf'):
            qdf = out / 'seed.qdf.pdf'
            r = subprocess.run(['qpdf', '--qdf', '--object-streams=disable', p, str(qdf)], capture_output=True)
            if r.returncode in (0, 3) and qdf.exists():
                seeds.append(qdf.read_bytes())
                qdf.unlink()
    return seeds


def run(binary, path, timeout):
    try:
        r = subprocess.run([binary, 'tables', str(path)], capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return path, 'timeout'
    err = r.stderr.decode(errors='replace')
    if r.returncode < 0 or 'Sanitizer' in err or 'runtime error' in err:
        return path, 'exit %d\n%s' % (r.returncode, err[-1500:])
    path.unlink()
    return path, None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('binary')
    ap.add_argument('out')
    ap.add_argument('seeds', nargs='+')
    ap.add_argument('--count', type=int, default=2000)
    ap.add_argument('--seed', type=int, default=31)
    ap.add_argument('--jobs', type=int, default=4)
    ap.add_argument('--timeout', type=int, default=120)
    args = ap.parse_args()
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    seeds = seeds_of(args.seeds, out)
    rng = random.Random(args.seed)
    paths = []
    for i in range(args.count):
        path = out / ('mutant-%05d.pdf' % i)
        path.write_bytes(mutate(rng, rng.choice(seeds)))
        paths.append(path)
    bad = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for path, problem in pool.map(lambda p: run(args.binary, p, args.timeout), paths):
            if problem:
                bad.append(path)
                print('%s: %s' % (path, problem))
    print('%d seeds, %d mutants, %d failures' % (len(seeds), args.count, len(bad)))
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
