#!/bin/sh
# Time and peak resident memory on the PDFs that cost memory far beyond
# their size (make_memory_pdfs.py), for each binary given, the binaries
# alternating run by run so that both meet the same machine. Each file is
# read four ways: `extract` and a one-document `batch`, each at the default
# limits and at small ones (SMALL_OUTPUT bytes of output, default 64 MiB;
# SMALL_BUDGET bytes of batch memory, default 512 MiB, the least that admits a 64 MiB input).
#   bench/pdf-backend/compare_memory.sh BINARY...
# MEMORY_LIMIT_KB, when set, caps each run's address space; the program
# reserves far more address space than it touches, so the cap must be
# generous (tens of GB) or it fails runs that fit. TIMEOUT (default 300)
# stops a run that takes longer, in seconds.
# ELEMENTS and PAGES pass to the generator (smaller files for a quick look).
set -eu
[ $# -ge 1 ] || { echo "usage: compare_memory.sh BINARY..." >&2; exit 2; }
here=$(dirname "$0")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 "$here/make_memory_pdfs.py" "$dir/in" ${ELEMENTS:-6100000} ${PAGES:-100000} > /dev/null
limit=${MEMORY_LIMIT_KB:-unlimited}
small_output=${SMALL_OUTPUT:-67108864}
small_budget=${SMALL_BUDGET:-536870912}
printf '%-10s %-13s %-36s %4s %9s %10s %s\n' file run binary exit wall max_rss_kb status
for f in tj-array oddities one-line; do
  mkdir -p "$dir/batch-$f"
  ln -sf "$dir/in/$f.pdf" "$dir/batch-$f/$f.pdf"
  for run in extract extract-small batch batch-small; do
    for bin in "$@"; do
      out="$dir/out"
      rm -rf "$out"
      case $run in
        extract) args="extract --input $dir/in/$f.pdf --output $out" ;;
        extract-small) args="extract --input $dir/in/$f.pdf --output $out --max-output-bytes $small_output" ;;
        batch) args="batch --input $dir/batch-$f --output $out --no-cache" ;;
        batch-small) args="batch --input $dir/batch-$f --output $out --no-cache --memory-budget-bytes $small_budget \
--max-output-bytes $small_output" ;;
      esac
      set +e
      # shellcheck disable=SC2086
      (ulimit -v "$limit"; /usr/bin/time -v timeout "${TIMEOUT:-300}" "$bin" $args) > "$dir/log" 2>&1
      rc=$?; [ -n "${KEEP_LOG:-}" ] && cat "$dir/log" >&2
      set -e
      wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$dir/log")
      rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$dir/log")
      status=$(python3 -c 'import json, sys
for path in sys.argv[1:]:
    try:
        with open(path) as f:
            m = json.loads(f.readline()) if path.endswith("l") else json.load(f)
        d = [x["code"] for x in m.get("diagnostics", []) if "limit" in x.get("code", "")]
        print(m["status"] + ("/" + ",".join(sorted(set(d))) if d else ""))
        break
    except (OSError, ValueError, KeyError):
        pass' "$out/manifest.json" "$out"/manifest_000000.jsonl 2>/dev/null)
      printf '%-10s %-13s %-36s %4s %9s %10s %s\n' "$f" "$run" "$bin" "$rc" "$wall" "$rss" "${status:--}"
    done
  done
done
