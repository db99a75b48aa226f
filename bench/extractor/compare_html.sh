#!/usr/bin/env bash
# HTML-to-text throughput beside pandoc (-t plain) and html2text, measured in
# one run on the same pages. Usage: compare_html.sh BUILD_DIR [page.html ...]
# (default pages: the HTML manuals under /usr/share/doc). Prints seconds per
# pass over all pages for each tool and the ratios.
set -euo pipefail
build=${1:?build directory}
shift
pages=("$@")
if [ ${#pages[@]} -eq 0 ]; then
  for p in /usr/share/doc/bzip2/manual.html /usr/share/doc/gcc-12/NEWS.html /usr/share/doc/bc/bc.html \
           /usr/share/doc/fontconfig/fontconfig-user.html; do
    [ -f "$p" ] && pages+=("$p")
  done
fi
bench=$build/bench/extractor/extractor_html_bench
[ -x "$bench" ] || { echo "build $bench first" >&2; exit 1; }
bytes=$(cat "${pages[@]}" | wc -c)
echo "pages: ${#pages[@]}, $bytes bytes"

ours=$(VOSTREL_HTML_PAGES=$(IFS=:; echo "${pages[*]}") "$bench" --benchmark_format=json 2>/dev/null |
  python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["real_time"]/1000.0)')

time_tool() {  # seconds for one pass of "$@" over every page, best of 3
  python3 - "$@" -- "${pages[@]}" <<'PY'
import subprocess, sys, time
i = sys.argv.index("--")
cmd, pages = sys.argv[1:i], sys.argv[i + 1:]
best = None
for _ in range(3):
    t = time.perf_counter()
    for p in pages:
        with open(p, "rb") as f:
            subprocess.run(cmd, stdin=f, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    d = time.perf_counter() - t
    best = d if best is None else min(best, d)
print(best)
PY
}
pandoc_s=$(time_tool pandoc -f html -t plain)
h2t_s=$(time_tool html2text)
python3 - "$ours" "$pandoc_s" "$h2t_s" "$bytes" <<'PY'
import sys
ours, pandoc, h2t, size = map(float, sys.argv[1:])
print(f"vostrel html back-end: {ours:.4f} s/pass  ({size / ours / 1e6:.1f} MB/s, in-process)")
print(f"pandoc -t plain:       {pandoc:.4f} s/pass  -> vostrel is {pandoc / ours:.1f}x faster")
print(f"html2text:             {h2t:.4f} s/pass  -> vostrel is {h2t / ours:.1f}x faster")
PY
