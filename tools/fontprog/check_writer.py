#!/usr/bin/python3
"""Checks the engine's sfnt writers with fontTools (the library of `ttx`):
a bare CFF wrapped by `fontprog wrap` lists the four tables CFF, head, hhea
and maxp (as `ttx -l` shows them) with matching checksums, and the installed
TrueType fonts rewritten by `fontprog reassemble` (assemble_sfnt) pass
fontTools' checksum verification and the whole-file adjustment.

    tools/fontprog/check_writer.py BUILD_DIR

Skips (exit 0) with a message when fontTools is missing."""
import glob
import os
import struct
import subprocess
import sys
import tempfile

try:
    from fontTools.ttLib import TTFont
except ImportError:
    print("check_writer: SKIP: fontTools (python3-fonttools, ttx) is not installed")
    sys.exit(0)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def whole_sum(path):
    data = open(path, "rb").read()
    data += b"\0" * (-len(data) % 4)
    return sum(struct.unpack(f">{len(data) // 4}I", data)) & 0xFFFFFFFF


def main():
    tool = os.path.join(sys.argv[1], "tools", "fontprog", "fontprog")
    bad = 0
    with tempfile.TemporaryDirectory(dir="/dev/shm" if os.path.isdir("/dev/shm") else None) as tmp:
        cff = os.path.join(ROOT, "tests", "fixtures", "pdf-engine", "fonts", "nimbus-roman-type1c.cff")
        out = os.path.join(tmp, "wrapped.otf")
        subprocess.run([tool, "wrap", cff, out], check=True)
        font = TTFont(out, checkChecksums=2)
        tags = sorted(font.reader.tables)
        if tags != ["CFF ", "head", "hhea", "maxp"] or os.path.getsize(out) != os.path.getsize(cff) + 176:
            bad += 1
            print(f"MISMATCH wrapped CFF: tables {tags}, {os.path.getsize(out)} bytes")
        font["CFF "].cff  # the CFF table parses
        fonts = sorted(glob.glob("/usr/share/fonts/truetype/dejavu/*.ttf"))
        for path in fonts:
            out = os.path.join(tmp, os.path.basename(path))
            subprocess.run([tool, "reassemble", path, out], check=True)
            try:
                rebuilt = TTFont(out, checkChecksums=2)
                same = sorted(rebuilt.reader.tables) == sorted(TTFont(path).reader.tables)
            except Exception as e:
                bad += 1
                print(f"MISMATCH {path}: {type(e).__name__}: {e}")
                continue
            if not same or whole_sum(out) != 0xB1B0AFBA:
                bad += 1
                print(f"MISMATCH {path}: tables equal {same}, file sum {whole_sum(out):08X}")
        print(f"check_writer: wrapped CFF and {len(fonts)} reassembled fonts checked, {bad} mismatched")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
