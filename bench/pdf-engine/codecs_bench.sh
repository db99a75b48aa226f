#!/usr/bin/env bash
# The image codecs on full pages, one run each with peak RSS, beside
# `pdfimages -png` on PDFs holding the same images (pdfimages also writes
# PNG files, so the ratio is an upper bound of the decode cost). Inputs: a
# 600 dpi A4 text-like page as Group 4 (img2pdf of an ImageMagick G4 TIFF)
# and as a JBIG2 MMR region, the symbol-coded JBIG2 fixture with globals
# (pdfminer/contrib__pdf-with-jbig2.pdf), and a 300 dpi A4 RGB page as
# lossless JP2 (opj_compress, img2pdf).
# Usage: bench/pdf-engine/codecs_bench.sh [build-dir]
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/../.." && pwd)
for tool in convert opj_compress img2pdf pdfimages python3; do
  command -v "$tool" > /dev/null || { echo "$tool is not installed; skipping"; exit 0; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$root" <<'PY'
import os, random, struct, subprocess, sys
work, root = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(root, 'tests', 'fixtures', 'pdf-engine', 'images'))
sys.path.insert(0, os.path.join(root, 'tools', 'pdfinspect'))
from make_codec_fixtures import tiff_strip, segment
from codec_pdfs import image_pdf

def text_page(w, h, seed):
    """Rows of made-up glyphs (5x7 cells scaled 6x), as 1-bit rows, 1 = black."""
    rng = random.Random(seed)
    glyphs = [[rng.getrandbits(5) for _ in range(7)] for _ in range(40)]
    rows = [0] * h
    for top in range(300, h - 300, 84):
        x = 300
        while x < w - 400:
            word = rng.randint(2, 9)
            for _ in range(word):
                g = rng.choice(glyphs)
                for gy, bits in enumerate(g):
                    cell = 0
                    for gx in range(5):
                        if bits >> (4 - gx) & 1:
                            cell |= ((1 << 6) - 1) << (6 * (4 - gx))
                    for dy in range(6):
                        y = top + gy * 6 + dy
                        rows[y] |= cell << (w - x - 30)
                x += 36
            x += 36
    row_bytes = (w + 7) // 8
    return b''.join(r.to_bytes(row_bytes, 'big') for r in rows)

w, h = 4960, 7016
pbm = os.path.join(work, 'page.pbm')
open(pbm, 'wb').write(b'P4\n%d %d\n' % (w, h) + text_page(w, h, 1))
tif = os.path.join(work, 'page.tif')
subprocess.run(['convert', pbm, '-define', 'tiff:rows-per-strip=%d' % h, '-compress', 'Group4', tif], check=True)
_, g4 = tiff_strip(tif)
open(os.path.join(work, 'page_g4.bin'), 'wb').write(g4)
subprocess.run(['img2pdf', tif, '-o', os.path.join(work, 'g4.pdf')], check=True)

region = struct.pack('>IIIIB', w, h, 0, 0, 0) + bytes([1]) + g4
jbig2 = (segment(0, 48, struct.pack('>IIIIBH', w, h, 0, 0, 0, 0)) + segment(1, 38, region) + segment(2, 49, b''))
open(os.path.join(work, 'page_jbig2_mmr.bin'), 'wb').write(jbig2)
image_pdf(os.path.join(work, 'jbig2_mmr.pdf'), w, h,
          b'/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode', jbig2)

for name in ('jbig2_pdfminer.bin', 'jbig2_pdfminer_globals.bin'):
    src = os.path.join(root, 'tests', 'fixtures', 'pdf-engine', 'images', name)
    open(os.path.join(work, name), 'wb').write(open(src, 'rb').read())

# 300 dpi A4 colour: the text page at half size over a gradient.
cw, ch = 2480, 3508
ppm = os.path.join(work, 'page_rgb.ppm')
subprocess.run(['convert', '-size', '%dx%d' % (cw, ch), 'gradient:#f4e8d0-#d0e0f4',
                '(', pbm, '-resize', '50%', '-negate', ')', '-compose', 'multiply', '-composite',
                '-depth', '8', ppm], check=True)
subprocess.run(['opj_compress', '-i', ppm, '-o', os.path.join(work, 'page_rgb.jp2')], check=True,
               capture_output=True)
subprocess.run(['img2pdf', os.path.join(work, 'page_rgb.jp2'), '-o', os.path.join(work, 'jpx.pdf')], check=True)
PY

pdf_for() {
  case "$1" in
    G4Page600dpi) echo g4.pdf ;;
    Jbig2MmrPage600dpi) echo jbig2_mmr.pdf ;;
    Jbig2SymbolPage) echo "$root/../shared/testdata/pdf/pdfminer/contrib__pdf-with-jbig2.pdf" ;;
    JpxRgbPage300dpi) echo jpx.pdf ;;
  esac
}
cd "$work"
for bench in G4Page600dpi Jbig2MmrPage600dpi Jbig2SymbolPage JpxRgbPage300dpi; do
  /usr/bin/time -f "  process: %e s, peak RSS %M KiB" env PDF_CODECS_BENCH_DIR="$work" \
    "$root/$build/bench/pdf-engine/pdf_codecs_bench" --benchmark_filter="BM_$bench\$" \
    --benchmark_min_time=0.01 --benchmark_repetitions=1 2>&1 | grep -E "BM_|process|error"
  pdf=$(pdf_for "$bench")
  if [ -f "$pdf" ]; then
    /usr/bin/time -f "  pdfimages -png: %e s, peak RSS %M KiB" pdfimages -png "$pdf" "$work/out" 2>&1
    rm -f "$work"/out-*
  fi
done
