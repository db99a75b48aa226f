#!/bin/sh
# Writes a LibreOffice Writer export of plain prose, about 1,000 pages, as
# DIR/text-1000.pdf: a text file of paragraphs converted by soffice, the
# kind of long text-only document that shows a back-end's cost per page.
# Needs soffice (LibreOffice).
set -eu
dir=${1:?usage: make_text_export.sh DIR}
mkdir -p "$dir"
python3 - "$dir/text-1000.txt" <<'PY'
import sys
words = ("the of and to in is was for on that with as by at from it an be this which or are were "
         "river mountain harbour village winter letter evening question garden morning history "
         "journey station window colour distance silence market promise").split()
with open(sys.argv[1], "w") as f:
    for p in range(14000):
        n = 40 + p % 37
        f.write(" ".join(words[(p * 7 + i * i) % len(words)] + ("," if i % 11 == 10 else "")
                         for i in range(n)).capitalize() + ".\n")
PY
# A profile of its own, so a running LibreOffice of the user is not asked.
profile=$(mktemp -d)
soffice -env:UserInstallation=file://"$profile" --headless --convert-to pdf --outdir "$dir" \
  "$dir/text-1000.txt" >/dev/null
rm -rf "$profile" "$dir/text-1000.txt"
