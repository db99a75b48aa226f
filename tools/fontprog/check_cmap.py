#!/usr/bin/python3
"""Compares the engine's TrueType cmap reader with fontTools (the library of
`ttx -t cmap`), mapping for mapping, on installed fonts and on the TrueType
programs embedded in the test PDFs.

    tools/fontprog/check_cmap.py BUILD_DIR [--max-pdfs N] [--fonts-only]

For each font: the subtable the engine selects (3,10 > 3,1 > 0,3 > first
record) is read with fontTools; glyph -> code keeps the highest code of a
glyph (subtables list codes in ascending order and the last one wins),
surrogates excluded; format 0 high codes go through Mac OS Roman with straight
quotes. The one-byte map is compared with the (3,0) or else (1,0) subtable,
codes j and then 0xF000 + j. Exits 1 on any mismatch; skips (exit 0) with a
message when fontTools is missing."""
import argparse
import glob
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

try:
    from fontTools.ttLib import TTCollection, TTFont
except ImportError:
    print("check_cmap: SKIP: fontTools (python3-fonttools, ttx) is not installed")
    sys.exit(0)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TESTDATA = os.path.join(ROOT, "..", "shared", "testdata", "pdf")
MAC_HIGH = [ord(c) for c in bytes(range(128, 256)).decode("mac_roman")]
MAC_HIGH[0xD2 - 128] = MAC_HIGH[0xD3 - 128] = 0x22
MAC_HIGH[0xD4 - 128] = MAC_HIGH[0xD5 - 128] = 0x27


def score(t):
    return {(3, 10): 30, (3, 1): 20, (0, 3): 10}.get((t.platformID, t.platEncID), 0)


class NoCmap(Exception):
    pass


def subtable_at(path, sub):
    """The font bytes and the position of the subtable fontTools read as `sub`."""
    with open(path, "rb") as f:
        data = f.read()
    start = TTFont(path).reader.tables["cmap"].offset
    count = struct.unpack(">H", data[start + 2:start + 4])[0]
    for i in range(count):
        p, e, off = struct.unpack(">HHI", data[start + 4 + 8 * i:start + 12 + 8 * i])
        if (p, e) == (sub.platformID, sub.platEncID):
            return data, start + off
    return data, None


def damage(path, sub):
    """Why the engine's reading, which follows the font's offsets and counts
    to the end of the data (lengths ignored; overlapping segments each
    mapped), may differ from fontTools' on this subtable; None when sound."""
    if sub.format not in (4, 6):
        return None
    data, at = subtable_at(path, sub)
    if at is None:
        return None
    if sub.format == 4:
        seg_x2 = struct.unpack(">H", data[at + 6:at + 8])[0]
        n = seg_x2 // 2
        ends = struct.unpack(f">{n}H", data[at + 14:at + 14 + 2 * n])
        starts = struct.unpack(f">{n}H", data[at + 16 + 2 * n:at + 16 + 4 * n])
        if any(starts[i] <= ends[i - 1] for i in range(1, n)):
            return "overlapping format 4 segments"
    else:
        length, _, _, entries = struct.unpack(">HHHH", data[at + 2:at + 10])
        if 10 + 2 * entries > length:
            return "format 6 entryCount beyond the subtable length"
    return None


def expected(path):
    font = TTFont(path, lazy=False)
    if "cmap" not in font:
        raise NoCmap()
    tables = font["cmap"].tables
    best, best_score = None, -1
    for t in tables:
        if score(t) > best_score:
            best, best_score = t, score(t)
    glyphs = {}
    if best.format not in (0, 4, 6, 12):
        glyphs = None
    else:
        for code in sorted(best.cmap):
            if 0xD800 <= code <= 0xDFFF or code > 0x10FFFF:
                continue
            gid = font.getGlyphID(best.cmap[code])
            if best.format == 0:
                if gid == 0:
                    continue
                code = code if code < 128 else MAC_HIGH[code - 128]
            if best.format == 4 and (gid == 0 or code == 0xFFFF):
                continue
            glyphs[gid] = code
    byte = {}
    sym = [t for t in tables if (t.platformID, t.platEncID) == (3, 0)] or \
          [t for t in tables if (t.platformID, t.platEncID) == (1, 0)]
    if sym:
        m = sym[0].cmap
        for j in range(256):
            name = m.get(j) or m.get(0xF000 + j)
            gid = font.getGlyphID(name) if name else 0
            if gid:
                byte[j] = gid
    return glyphs, byte, damage(path, best)


def ours(tool, path):
    out = subprocess.run([tool, "cmap", path], capture_output=True, text=True).stdout
    glyphs, byte = {}, {}
    for line in out.splitlines():
        parts = line.split()
        if parts[0] == "error":
            return None, None, line
        if parts[0] == "byte":
            byte[int(parts[1])] = int(parts[2])
        else:
            glyphs[int(parts[0])] = int(parts[1])
    return glyphs, byte, None


def font_programs_of(pdf, inspect, tmp):
    """The decoded /FontFile2 programs of a PDF, as files."""
    try:
        js = subprocess.run(["qpdf", "--json=1", "--json-key=objects", pdf], capture_output=True, text=True, timeout=60)
        objects = json.loads(js.stdout).get("objects", {})
    except (subprocess.SubprocessError, ValueError):
        return []
    refs = set()
    for value in objects.values():
        if isinstance(value, dict) and isinstance(value.get("/FontFile2"), str):
            refs.add(value["/FontFile2"])
    files = []
    for ref in sorted(refs):
        num, gen, _ = ref.split()
        out = os.path.join(tmp, f"{os.path.basename(pdf)}.{num}.ttf")
        with open(out, "wb") as f:
            if subprocess.run([inspect, "stream", pdf, num, gen], stdout=f, stderr=subprocess.DEVNULL).returncode:
                continue
        if os.path.getsize(out) > 0:
            files.append(out)
    return files


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--max-pdfs", type=int, default=0)
    ap.add_argument("--fonts-only", action="store_true")
    args = ap.parse_args()
    tool = os.path.join(args.build, "tools", "fontprog", "fontprog")
    inspect = os.path.join(args.build, "tools", "pdfinspect", "pdfinspect")
    tmp = tempfile.mkdtemp(prefix="check_cmap.", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        fonts = sorted(glob.glob("/usr/share/fonts/truetype/dejavu/*.ttf"))
        for ttc in sorted(glob.glob("/usr/share/fonts/opentype/noto/*CJK*.ttc"))[:2]:
            coll = TTCollection(ttc)
            out = os.path.join(tmp, os.path.basename(ttc) + ".0.otf")
            coll.fonts[0].save(out)
            fonts.append(out)
        if not args.fonts_only and os.path.isdir(TESTDATA) and shutil.which("qpdf"):
            pdfs = sorted(glob.glob(os.path.join(TESTDATA, "*", "*.pdf")))
            if args.max_pdfs:
                pdfs = pdfs[: args.max_pdfs]
            for pdf in pdfs:
                fonts.extend(font_programs_of(pdf, inspect, tmp))
        elif not args.fonts_only:
            print("check_cmap: test PDFs or qpdf missing; installed fonts only")
        checked = skipped = bad = damaged = 0
        for path in fonts:
            try:
                want, want_byte, why = expected(path)
            except NoCmap:
                checked += 1
                _, _, err = ours(tool, path)
                if err != "error cmap table not found in font":
                    bad += 1
                    print(f"MISMATCH {path}: no cmap table, engine says {err}")
                continue
            except Exception as e:  # fontTools cannot read it: nothing to compare
                skipped += 1
                print(f"skip {path}: fontTools: {type(e).__name__}")
                continue
            got, got_byte, err = ours(tool, path)
            checked += 1
            if err is not None:
                if want is not None:
                    bad += 1
                    print(f"MISMATCH {path}: engine {err}, fontTools maps {len(want)} glyphs")
                continue
            if want is None:
                bad += 1
                print(f"MISMATCH {path}: engine read a subtable fontTools' selection has no reader for")
                continue
            # fontTools drops glyph 0 from some formats; compare the rest.
            got0 = {g: c for g, c in got.items() if g != 0}
            want0 = {g: c for g, c in want.items() if g != 0}
            if got0 != want0 and why is not None:
                damaged += 1
                print(f"differs {path}: damaged font ({why}): glyphs {len(got0)} vs {len(want0)}")
            elif got0 != want0 or got_byte != want_byte:
                bad += 1
                diff = sorted(set(got0.items()) ^ set(want0.items()))[:5]
                bdiff = sorted(set(got_byte.items()) ^ set(want_byte.items()))[:5]
                print(f"MISMATCH {path}: glyphs {len(got0)} vs {len(want0)} {diff}; bytes {bdiff}")
        print(f"check_cmap: {checked} fonts compared, {skipped} skipped (fontTools cannot read them), "
              f"{damaged} damaged fonts read as their offsets say, {bad} mismatched")
        return 1 if bad else 0
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
