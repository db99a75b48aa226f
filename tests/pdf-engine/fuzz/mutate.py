#!/usr/bin/env python3
"""Writes mutants of a fuzz target's seeds and replays them, for a sanitizer
run without libFuzzer:

    tests/pdf-engine/fuzz/mutate.py REPLAY_BINARY SEED_DIR OUT_DIR [--count N] [--seed S]

Each mutant flips, overwrites, inserts, deletes or truncates a few bytes of
one seed (the first five bytes, which hold selectors, are left alone half
the time). Mutants are replayed one per process with a 20-second timeout
and a 2 GiB address-space limit; any non-zero exit, sanitizer report or
timeout is listed and the script exits 1.
"""
import argparse
import pathlib
import random
import resource
import subprocess
import sys


def mutate(rng, data):
    data = bytearray(data)
    lo = 5 if rng.random() < 0.5 and len(data) > 6 else 0
    for _ in range(rng.randint(1, 8)):
        if len(data) <= lo:
            break
        op = rng.randrange(5)
        at = rng.randrange(lo, len(data))
        if op == 0:
            data[at] ^= 1 << rng.randrange(8)
        elif op == 1:
            data[at] = rng.choice([0, 0xff, 0x7f, 0x80, rng.randrange(256)])
        elif op == 2:
            data[at:at] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 16)))
        elif op == 3:
            del data[at:at + rng.randint(1, 16)]
        else:
            del data[at:]
    return bytes(data)


def limit():
    resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('binary')
    ap.add_argument('seeds')
    ap.add_argument('out')
    ap.add_argument('--count', type=int, default=2000)
    ap.add_argument('--seed', type=int, default=1)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    seeds = sorted(p.read_bytes() for p in pathlib.Path(args.seeds).iterdir() if p.is_file())
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    bad = []
    for i in range(args.count):
        path = out / ('mutant-%05d.bin' % i)
        path.write_bytes(mutate(rng, rng.choice(seeds)))
        try:
            r = subprocess.run([args.binary, str(path)], capture_output=True, timeout=20,
                               preexec_fn=limit if 'asan' not in args.binary else None)
            if r.returncode != 0 or b'runtime error' in r.stderr or b'ERROR:' in r.stderr:
                bad.append((path, r.returncode, r.stderr[-400:].decode(errors='replace')))
        except subprocess.TimeoutExpired:
            bad.append((path, 'timeout', ''))
    for path, code, err in bad:
        print('%s: %s\n%s' % (path, code, err))
    print('%d mutants, %d failures' % (args.count, len(bad)))
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
