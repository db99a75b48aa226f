#!/usr/bin/env python3
"""Table detection pages per second beside pdftotext -layout on the same
files, in one run:

    bench/pdf-engine/compare_tables.py BUILD_DIR [WORK_DIR]

Makes the inputs with make_table_bench_pdfs.py into WORK_DIR (default a
temporary directory) unless they are there, runs pdf_tables_bench on each
(detect_page_tables alone, spans extracted beforehand) and hyperfine on
`pdftotext -layout FILE /dev/null` and on `pdfinspect text FILE --tables`
(the whole page text with tables, from the file), and prints pages per
second and the ratios to pdftotext.
"""
import json
import os
import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
FILES = ['calc-borders-100p.pdf', 'borderless-report-100p.pdf']
PAGES = 100


def bench(build, pdf):
    env = dict(os.environ, PDF_TABLES_BENCH_FILE=str(pdf))
    out = subprocess.run([str(build / 'bench/pdf-engine/pdf_tables_bench'), '--benchmark_format=json',
                          '--benchmark_min_time=2'], env=env, check=True, capture_output=True, text=True).stdout
    return {b['name']: (b['pages/s'], b['tables']) for b in json.loads(out)['benchmarks']}


def hyperfine(commands, work):
    js = work / 'hyperfine.json'
    subprocess.run(['hyperfine', '--warmup', '1', '--runs', '5', '--export-json', str(js)] + commands,
                   check=True, capture_output=True)
    return [r['mean'] for r in json.loads(js.read_text())['results']]


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    tmp = None
    if len(sys.argv) > 2:
        work = pathlib.Path(sys.argv[2])
    else:
        tmp = tempfile.TemporaryDirectory()
        work = pathlib.Path(tmp.name)
    if not all((work / f).exists() for f in FILES):
        subprocess.run([sys.executable, str(HERE / 'make_table_bench_pdfs.py'), str(work), '--pages', str(PAGES)],
                       check=True)
    inspect = build / 'tools/pdfinspect/pdfinspect'
    for f in FILES:
        pdf = work / f
        b = bench(build, pdf)
        poppler, ours = hyperfine(['pdftotext -layout %s /dev/null' % pdf, '%s text %s --tables' % (inspect, pdf)],
                                  work)
        print(f)
        print('  pdftotext -layout:            %8.1f pages/s' % (PAGES / poppler))
        print('  pdfinspect text --tables:     %8.1f pages/s  (%.2fx pdftotext)' % (PAGES / ours, poppler / ours))
        for name, (rate, tables) in b.items():
            print('  %-29s %8.1f pages/s  (%.2fx pdftotext), %.0f tables' % (name + ':', rate,
                                                                        rate / (PAGES / poppler), tables))
    return 0


if __name__ == '__main__':
    sys.exit(main())
