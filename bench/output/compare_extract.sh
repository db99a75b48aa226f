#!/usr/bin/env bash
# `vostrel extract` beside pandoc on small Markdown files, one process per
# document as a user would run them: vostrel writes a document folder (and,
# in a second pass, one JSONL shard set), pandoc writes plain text.
# Usage: compare_extract.sh BUILD_DIR [COUNT] (default 200 files). Prints
# documents per second for each and the ratio.
set -euo pipefail
build=${1:?build directory}
count=${2:-200}
bin=$build/vostrel
[ -x "$bin" ] || { echo "build $bin first" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vostrel-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/bin"
cp "$bin" "$work/bin/vostrel"  # its settings file is created beside it, outside the build tree
for i in $(seq "$count"); do
  {
    echo "# Note $i"
    for p in 1 2 3 4 5 6; do
      printf '\n## Part %s\n\nSome *notes* with a [link](https://example.org/%s) and `code`.\n\n- item\n- item\n' "$p" "$p"
    done
  } > "$work/in/note$i.md"
done
"$work/bin/vostrel" extract --input "$work/in/note1.md" --output "$work/warm" 2>/dev/null || true

rate() {  # documents per second of "$@" run once per file; {in} and {out} are replaced
  python3 - "$count" "$work" "$@" <<'PY'
import subprocess, sys, time
count, work, cmd = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
t = time.perf_counter()
for i in range(1, count + 1):
    args = [a.replace("{in}", f"{work}/in/note{i}.md").replace("{out}", f"{work}/out-{cmd[0][-6:]}-{i}") for a in cmd]
    subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
print(count / (time.perf_counter() - t))
PY
}
folder=$(rate "$work/bin/vostrel" extract --input {in} --output {out})
jsonl=$(rate "$work/bin/vostrel" extract --input {in} --output {out}.j --layout jsonl)
pandoc_r=$(rate pandoc -f markdown -t plain -o {out}.txt {in})
python3 - "$folder" "$jsonl" "$pandoc_r" "$count" <<'PY'
import sys
folder, jsonl, pandoc, count = map(float, sys.argv[1:])
print(f"{int(count)} Markdown files, one process each")
print(f"vostrel extract (document folder): {folder:8.1f} docs/s")
print(f"vostrel extract (--layout jsonl):  {jsonl:8.1f} docs/s")
print(f"pandoc -t plain (one text file):   {pandoc:8.1f} docs/s  -> vostrel folder is {folder / pandoc:.1f}x")
PY
