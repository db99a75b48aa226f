#!/usr/bin/env python3
"""Tables that `pdfinspect tables` finds on the LibreOffice and mutool pages
of tests/fixtures/pdf-tables (made by make_fixtures.sh there), under the
default strategies and with the text detector alone:

    tests/pdf-engine/spatial_tables_fixtures.py PDFINSPECT

Each page is read twice and both outputs must agree. Boxes are left out of
the comparison; detector, shape and cell texts are pinned.
"""
import pathlib
import re
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
FIXTURES = HERE.parent / 'fixtures' / 'pdf-tables'

BORDERLESS = '''tables: 1
table 0 detector=text-columns rows=7 columns=4
  | Item | Units | Price | Total |
  | Apples | 12 | 3.50 | 42.00 |
  | Pears | 8 | 4.25 | 34.00 |
  | Plums | 20 | 1.10 | 22.00 |
  | Grapes | 5 | 6.00 | 30.00 |
  | Lemons | 14 | 0.90 | 12.60 |
  | Melons | 3 | 5.75 | 17.25 |
'''
HORIZONTAL_BORDERS = '''tables: 1
table 0 detector=horizontal-rules rows=6 columns=3
  | Name | Shift | Hours |
  | Anna | Early | 6 |
  | Boris | Late | 8 |
  | Clara | Night | 10 |
  | David | Early | 7 |
  | Emma | Late | 9 |
'''
# Visitors spans the two year columns; Site and Notes span the two header
# rows, so their cells of the second header row are empty, as is Park's.
SPANS = '''tables: 1
table 0 detector=grid rows=6 columns=4
  | Site | Visitors | Notes |
  |  | 2023 | 2024 |  |
  | Harbour | 120 | 135 | Open |
  | Museum | 80 | 95 | Closed Mondays |
  | Park | 300 | 310 | North gate |
  |  | 40 | 45 | South gate |
'''
NONE = 'tables: 0\n'

# (file, page, strategy or None, expected output)
CASES = [
    ('borderless_writer.pdf', 1, 'text', BORDERLESS),
    # Without rules the default strategies find nothing.
    ('borderless_writer.pdf', 1, None, NONE),
    ('writer_horizontal_borders.pdf', 1, None, HORIZONTAL_BORDERS),
    ('writer_spans.pdf', 0, None, SPANS),
    ('writer_two_columns.pdf', 0, None, NONE),
    ('writer_two_columns.pdf', 0, 'text', NONE),
    ('cjk_prose.pdf', 1, None, NONE),
    ('cjk_prose.pdf', 1, 'text', NONE),
    ('bulleted_list.pdf', 0, 'text', NONE),
]


def tables(binary, name, page, strategy):
    cmd = [binary, 'tables', str(FIXTURES / name), str(page)]
    if strategy:
        cmd += ['--strategy', strategy]
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
    if p.returncode != 0:
        return 'exit %d: %s' % (p.returncode, p.stderr)
    return p.stdout


def main():
    binary = sys.argv[1]
    failed = 0
    for name, page, strategy, want in CASES:
        first = tables(binary, name, page, strategy)
        again = tables(binary, name, page, strategy)
        got = re.sub(r' bbox=\S+', '', first)
        label = '%s page %d strategy %s' % (name, page, strategy or 'default')
        if got != want:
            failed += 1
            print('FAIL %s\n--- want\n%s--- got\n%s' % (label, want, got))
        elif first != again:
            failed += 1
            print('FAIL %s: two runs differ\n%s---\n%s' % (label, first, again))
        else:
            print('ok %s' % label)
    # The option is checked, not ignored.
    bad = subprocess.run([binary, 'tables', str(FIXTURES / 'writer_spans.pdf'), '0', '--strategy', 'grid'],
                         capture_output=True, text=True)
    if bad.returncode != 2:
        failed += 1
        print('FAIL an unknown strategy gives exit %d' % bad.returncode)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
