#!/usr/bin/env bash
# Word documents side by side in one run on the same files: `vostrel extract
# --targets text` against `pandoc -t plain` and `docx2txt` on DOCX, and
# against `antiword` and `catdoc` on DOC; plus the back-ends' in-process
# throughput (extractor_word_bench). Usage:
#   compare_word.sh BUILD_DIR [--corpus]
# The set: a long report generated with LibreOffice (DOCX and DOC) and
# pandoc (DOCX), and the Word fixtures; --corpus adds the shared DOCX/DOC
# files that every tool of the comparison reads without error.
# Needs soffice, pandoc, docx2txt, antiword, catdoc. Prints seconds per pass
# (best of 3) for each tool and the ratios.
set -euo pipefail
build=${1:?build directory}
corpus=${2:-}
root=$(cd "$(dirname "$0")/../../.." && pwd)
vostrel=$build/vostrel
bench=$build/bench/extractor/word/extractor_word_bench
for x in "$vostrel" "$bench"; do [ -x "$x" ] || { echo "build $x first" >&2; exit 1; }; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A long document: 120 sections of headings, paragraphs, a table and a note.
/usr/bin/python3 - "$work" <<'PY'
import random, sys
out = sys.argv[1]
rng = random.Random(7)
words = ("report market value growth quarter region sales customer product service plan budget risk "
         "team review result target analysis forecast strategy data system project cost").split()
def sentence():
    return " ".join(rng.choice(words) for _ in range(rng.randint(8, 18))).capitalize() + "."
def para():
    return " ".join(sentence() for _ in range(rng.randint(3, 6)))
body, md = [], []
for s in range(120):
    body.append(f'<text:h text:outline-level="1">Section {s + 1}</text:h>')
    md.append(f"# Section {s + 1}\n")
    for k in range(2):
        body.append(f'<text:h text:outline-level="2">Part {s + 1}.{k + 1}</text:h>')
        md.append(f"## Part {s + 1}.{k + 1}\n")
        for _ in range(4):
            p = para()
            body.append(f"<text:p>{p}</text:p>")
            md.append(p + "\n")
    rows = "".join("<table:table-row>" + "".join(
        f"<table:table-cell><text:p>{rng.choice(words)} {r}.{c}</text:p></table:table-cell>" for c in range(4))
        + "</table:table-row>" for r in range(6))
    body.append(f'<table:table table:name="T{s}"><table:table-column table:number-columns-repeated="4"/>{rows}</table:table>')
    md.append("| a | b | c | d |\n|---|---|---|---|\n" + "".join(
        "| " + " | ".join(f"{rng.choice(words)} {r}.{c}" for c in range(4)) + " |\n" for r in range(6)))
    body.append(f'<text:p>Noted<text:note text:note-class="footnote"><text:note-citation>{s + 1}</text:note-citation>'
                f'<text:note-body><text:p>{sentence()}</text:p></text:note-body></text:note>.</text:p>')
open(f"{out}/report.fodt", "w").write(
    '<?xml version="1.0" encoding="UTF-8"?>\n<office:document '
    'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
    'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
    'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" office:version="1.2" '
    'office:mimetype="application/vnd.oasis.opendocument.text"><office:body><office:text>'
    + "\n".join(body) + "</office:text></office:body></office:document>")
open(f"{out}/report.md", "w").write("\n".join(md))
PY
(cd "$work" && soffice --headless --convert-to docx report.fodt >/dev/null 2>&1 &&
  soffice --headless --convert-to doc report.fodt >/dev/null 2>&1 &&
  pandoc report.md -o report-pandoc.docx)

docx=("$work/report.docx" "$work/report-pandoc.docx" "$root"/tests/fixtures/extractor/docx/{python-docx,libreoffice,pandoc}.docx)
doc=("$work/report.doc" "$root"/tests/fixtures/extractor/doc/*.doc)
if [ "$corpus" = "--corpus" ]; then
  shared=$root/../shared/testdata/office
  while IFS= read -r f; do
    pandoc -t plain "$f" >/dev/null 2>&1 && docx2txt "$f" - >/dev/null 2>&1 && docx+=("$f")
  done < <(find "$shared" -iname '*.docx' | sort)
  while IFS= read -r f; do
    antiword "$f" >/dev/null 2>&1 && catdoc "$f" >/dev/null 2>&1 && doc+=("$f")
  done < <(find "$shared" -iname '*.doc' | sort)
fi

time_tool() {  # seconds for one pass of "$@" over the files after "--", best of 3
  /usr/bin/python3 - "$work" "$@" <<'PY'
import os, shutil, subprocess, sys, time
work = sys.argv[1]
i = sys.argv.index("--")
cmd, files = sys.argv[2:i], sys.argv[i + 1:]
best = None
for rep in range(3):
    outs = []
    t = time.perf_counter()
    for n, f in enumerate(files):
        args = [a.replace("{}", f) for a in cmd]
        if "{out}" in " ".join(args):
            o = f"{work}/out-{rep}-{n}"
            outs.append(o)
            args = [a.replace("{out}", o) for a in args]
        subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    d = time.perf_counter() - t
    for o in outs:
        shutil.rmtree(o, ignore_errors=True)
    best = d if best is None else min(best, d)
print(f"{best:.4f}")
PY
}
in_process() {  # seconds per pass of one benchmark of extractor_word_bench
  VOSTREL_DOCX_FILES=$(IFS=:; echo "${docx[*]}") VOSTREL_DOC_FILES=$(IFS=:; echo "${doc[*]}") \
    "$bench" --benchmark_filter="^$1\$" --benchmark_format=json 2>/dev/null |
    /usr/bin/python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["real_time"]/1000.0)'
}
report() {  # label seconds baseline-seconds
  /usr/bin/python3 -c "import sys; l,s,b=sys.argv[1],float(sys.argv[2]),float(sys.argv[3]); print(f'  {l:<34} {s:8.4f} s/pass' + ('' if l.startswith('vostrel') else f'   vostrel is {s / b:5.1f}x faster'))" "$@"
}

docx_bytes=$(cat "${docx[@]}" | wc -c)
doc_bytes=$(cat "${doc[@]}" | wc -c)
echo "DOCX: ${#docx[@]} files, $docx_bytes bytes"
ours=$(time_tool "$vostrel" extract --input {} --output {out} --targets text -- "${docx[@]}")
report "vostrel extract --targets text" "$ours" "$ours"
report "pandoc -t plain" "$(time_tool pandoc -t plain {} -- "${docx[@]}")" "$ours"
report "docx2txt" "$(time_tool docx2txt {} - -- "${docx[@]}")" "$ours"
report "vostrel DOCX back-end, in-process" "$(in_process BM_DocxStructured)" "$ours"
echo "DOC: ${#doc[@]} files, $doc_bytes bytes"
ours=$(time_tool "$vostrel" extract --input {} --output {out} --targets text -- "${doc[@]}")
report "vostrel extract --targets text" "$ours" "$ours"
report "antiword" "$(time_tool antiword {} -- "${doc[@]}")" "$ours"
report "catdoc" "$(time_tool catdoc {} -- "${doc[@]}")" "$ours"
report "vostrel DOC back-end, in-process" "$(in_process BM_Doc)" "$ours"
