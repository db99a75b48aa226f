#!/usr/bin/env bash
# Seeds the Word fuzz corpora from the fixtures: whole DOCX and DOC files,
# and the XML parts of the DOCX fixtures (for the office XML fuzzer and, with
# a leading odd byte, the wrapped mode of the DOCX fuzzer). libFuzzer runs
# then add what they find (merge with -merge=1 to keep the corpora small).
set -euo pipefail
root=$(cd "$(dirname "$0")/../../../.." && pwd)
fx="$root/tests/fixtures/extractor"
mkdir -p "$fx/doc/fuzz" "$fx/docx/fuzz" "$fx/ooxml/fuzz"
cp "$fx"/doc/*.doc "$fx/doc/fuzz/"
cp "$fx"/docx/*.docx "$fx/docx/fuzz/"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for f in "$fx"/docx/*.docx; do
  base=$(basename "$f" .docx)
  for part in word/document.xml word/header1.xml word/footer1.xml word/footnotes.xml docProps/core.xml; do
    if unzip -p "$f" "$part" > "$tmp/part" 2>/dev/null && [ -s "$tmp/part" ]; then
      name="$base-$(echo "$part" | tr / _)"
      cp "$tmp/part" "$fx/ooxml/fuzz/$name"
      { printf '\001'; cat "$tmp/part"; } > "$fx/docx/fuzz/wrapped-$name"
    fi
  done
done

# Wrapped DOC seeds (first byte odd, two bytes of split, WordDocument, 1Table):
# a Word 97 FIB, a UTF-16 and a compressed piece, fields and table marks,
# and a paragraph page marking table cells.
/usr/bin/python3 - "$fx/doc/fuzz" <<'PY'
import struct, sys
out = sys.argv[1]
def word97(pieces, ccp=None, papx=None):
    w = bytearray(1024)
    struct.pack_into('<HHH', w, 0, 0xA5EC, 0x00C1, 0)
    struct.pack_into('<H', w, 10, 0x0200)
    struct.pack_into('<H', w, 32, 14); struct.pack_into('<H', w, 62, 22); struct.pack_into('<H', w, 152, 34)
    cps, fcs, total = [0], [], 0
    for text, compressed in pieces:
        at = len(w)
        if compressed:
            w += text.encode('cp1252'); fcs.append((at * 2) | 0x40000000)
        else:
            w += text.encode('utf-16-le'); fcs.append(at)
        total += len(text); cps.append(total)
    ccp = ccp or [total, 0, 0, 0, 0, 0, 0, 0]
    for i, n in enumerate(ccp): struct.pack_into('<I', w, 64 + (3 + i) * 4, n)
    t = bytearray(b'\x02' + struct.pack('<I', len(cps) * 4 + len(fcs) * 8))
    for cp in cps: t += struct.pack('<I', cp)
    for fc in fcs: t += struct.pack('<HIH', 0, fc, 0)
    struct.pack_into('<II', w, 154 + 33 * 8, 0, len(t))
    if papx:
        first, marks, sprms = papx
        page = bytearray(512); runs = len(marks)
        bounds = [first] + marks
        for i, b in enumerate(bounds): struct.pack_into('<I', page, i * 4, b)
        free = 511
        for i, g in enumerate(sprms):
            body = struct.pack('<H', 0) + g
            entry = bytes([(len(body) + 1) // 2]) + body if len(body) % 2 else b'\0' + bytes([len(body) // 2]) + body
            at = (free - len(entry)) & ~1
            page[at:at + len(entry)] = entry; free = at
            page[(runs + 1) * 4 + i * 13] = at // 2
        page[511] = runs
        while len(w) % 512: w.append(0)
        pn = len(w) // 512; w += page
        bte = len(t); t += struct.pack('<III', bounds[0], bounds[-1], pn)
        struct.pack_into('<II', w, 154 + 13 * 8, bte, 12)
    return bytes(w), bytes(t)
def save(name, streams):
    w, t = streams
    with open(f'{out}/{name}', 'wb') as f:
        f.write(b'\x01' + struct.pack('<H', len(w)) + w + t)
save('wrapped-pieces', word97([('Caf\u00e9 \u201cquoted\u201d ', True), ('\u043f\u0440\u0438 \U0001F600\r', False)]))
save('wrapped-fields', word97([('See \x13 HYPERLINK "x" \x14link\x15 and \x13PAGE\x15.\rTwo\x0bthree\x0c\r', False)],
                            ccp=[30, 8, 0, 0, 0, 0, 0, 0]))
text = 'a\x07b\x07\x07after\r'
base = 1024
marks = [base + 2 * (i + 1) for i, c in enumerate(text) if c in '\x07\r']
in_table = struct.pack('<HB', 0x2416, 1); ttp = struct.pack('<HB', 0x2417, 1)
save('wrapped-table', word97([(text, False)], papx=(base, marks, [in_table, in_table, in_table + ttp, b''])))
PY
