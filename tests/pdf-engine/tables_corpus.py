#!/usr/bin/env python3
"""Runs `pdfinspect tables FILE` (every page) over a directory of PDFs and
writes one output file per PDF, so two builds can be compared with diff -r:

    tests/pdf-engine/tables_corpus.py PDFINSPECT PDF_DIR OUT_DIR [--jobs N] [--timeout S]

A run that fails, times out or reports a sanitizer error is listed on stderr
with its status; the script exits 1 when any crashed (a signal, a sanitizer
report or a timeout). A plain error exit (an unreadable file) is recorded in
the output, not counted as a crash.
"""
import argparse
import concurrent.futures
import pathlib
import resource
import subprocess
import sys


def limit():
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))


def run(binary, pdf, out, timeout):
    try:
        # A sanitizer build reserves far more address space than the limit.
        p = subprocess.run([binary, 'tables', str(pdf)], capture_output=True, timeout=timeout,
                           preexec_fn=None if 'asan' in binary else limit)
    except subprocess.TimeoutExpired:
        out.write_text('timeout\n')
        return pdf, 'timeout'
    err = p.stderr.decode('utf-8', 'replace')
    out.write_bytes(p.stdout + ('exit %d\n' % p.returncode).encode())
    if p.returncode < 0 or 'Sanitizer' in err or 'runtime error' in err:
        return pdf, 'crash %d: %s' % (p.returncode, err[-2000:])
    return pdf, None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('binary')
    ap.add_argument('pdfs')
    ap.add_argument('out')
    ap.add_argument('--jobs', type=int, default=4)
    ap.add_argument('--timeout', type=int, default=120)
    args = ap.parse_args()
    root = pathlib.Path(args.pdfs)
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    pdfs = sorted(p for p in root.rglob('*') if p.is_file() and p.suffix.lower() == '.pdf')
    bad = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        jobs = [pool.submit(run, args.binary, p, out / (str(p.relative_to(root)).replace('/', '__') + '.txt'),
                            args.timeout) for p in pdfs]
        for j in concurrent.futures.as_completed(jobs):
            pdf, problem = j.result()
            if problem:
                bad.append(pdf)
                print('%s: %s' % (pdf, problem), file=sys.stderr)
    print('%d files, %d crashed or timed out' % (len(pdfs), len(bad)))
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
