#!/bin/sh
# Writes about fifty real-tool PDFs into OUT_DIR for the preflight's
# false-refusal check and benchmark: LibreOffice Writer and Calc exports,
# pdflatex documents, and Ghostscript rewrites of them in CMYK and with ICC
# profiles embedded for every colour space. Needs soffice, pdflatex, gs.
#   make_exports.sh OUT_DIR
#   build/bench/extractor/pdf/extractor_pdf_preflight_bench OUT_DIR   (refused must be 0)
set -eu
out=$1
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import os, random, struct, sys, zlib
work = sys.argv[1]
rng = random.Random(11)
words = "alpha beta gamma delta tariff ledger river stone quiet number table column value north".split()

def png(path, w, h):
    rows = b"".join(b"\x00" + bytes(rng.randrange(256) for _ in range(w * 3)) for _ in range(h))
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))

def sentence(n):
    return " ".join(rng.choice(words) for _ in range(n)).capitalize() + "."

for i in range(20):
    img = "img%02d.png" % i
    png(os.path.join(work, img), 64 + 40 * i, 48 + 30 * i)
    parts = ["<html><body><h1>Report %d</h1>" % i]
    for s in range(2 + i):
        parts.append("<h2>Section %d.%d</h2>" % (i, s))
        parts.extend("<p>%s</p>" % sentence(20 + 5 * i) for _ in range(6))
        if s % 3 == 0:
            parts.append("<table border='1'>" + "".join(
                "<tr>" + "".join("<td>%s %d</td>" % (rng.choice(words), rng.randrange(1000)) for _ in range(5))
                + "</tr>" for _ in range(8)) + "</table>")
        if s % 4 == 1:
            parts.append("<p><img src='%s'></p>" % img)
    parts.append("</body></html>")
    with open(os.path.join(work, "writer%02d.html" % i), "w") as f:
        f.write("\n".join(parts))
for i in range(5):
    with open(os.path.join(work, "calc%02d.csv" % i), "w") as f:
        for r in range(200 * (i + 1) ** 2):
            f.write(",".join([rng.choice(words), str(rng.randrange(10 ** 6)), "%.3f" % rng.random()]) + "\n")
for i in range(10):
    body = []
    for s in range(1 + 3 * i):
        body.append("\\section{Part %d}" % s)
        body.extend(sentence(40) + "\n" for _ in range(8))
        body.append("\\begin{equation} \\int_0^{%d} x^{%d}\\,dx = \\frac{%d^{%d}}{%d} \\end{equation}" % (s + 1, s + 2, s + 1, s + 3, s + 3))
        body.append("\\begin{tabular}{|l|r|r|}\\hline " + " \\\\ \\hline ".join(
            "%s & %d & %d" % (rng.choice(words), rng.randrange(99), rng.randrange(99)) for _ in range(6)) + " \\\\ \\hline\\end{tabular}")
    with open(os.path.join(work, "latex%02d.tex" % i), "w") as f:
        f.write("\\documentclass{article}\\begin{document}\\title{Paper %d}\\maketitle\n%s\n\\end{document}\n" % (i, "\n".join(body)))
PY

cd "$work"
soffice --headless -env:UserInstallation=file://"$work/profile" --infilter="HTML (StarWriter)" \
  --convert-to pdf --outdir "$out" writer*.html > /dev/null 2>&1
soffice --headless -env:UserInstallation=file://"$work/profile" --convert-to pdf --outdir "$out" calc*.csv \
  > /dev/null 2>&1
for t in latex*.tex; do
  pdflatex -interaction=batchmode -output-directory "$work" "$t" > /dev/null 2>&1 || true
  cp "${t%.tex}.pdf" "$out/" 2>/dev/null || true
done
i=0
for f in "$out"/writer0*.pdf "$out"/latex0[0-4].pdf; do
  base=$(basename "$f" .pdf)
  if [ $((i % 2)) -eq 0 ]; then
    gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sColorConversionStrategy=CMYK -sProcessColorModel=DeviceCMYK \
      -o "$out/gs_cmyk_$base.pdf" "$f"
  else
    gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sColorConversionStrategy=UseDeviceIndependentColor \
      -o "$out/gs_icc_$base.pdf" "$f"
  fi
  i=$((i + 1))
done
ls "$out" | wc -l
