#!/usr/bin/env python3
"""Why a PDF's document.txt reads below the bigram-recall threshold against pdftotext.

`bigram_recall.py` says which files read poorly; this says why, from signals that can be
measured, so that the files left over are the ones that need a person. Two steps:

  recall_causes.py collect VOSTREL CACHE PATH... [--jobs 3]
      runs pdftotext, `vostrel extract`, `mutool draw -F txt` and PyMuPDF on each PDF under PATH
      and keeps their texts, vostrel's status and diagnostics and the page signals below in CACHE
      (one folder per file; a file already there is skipped, so a stopped run resumes).
      --only vostrel runs vostrel alone again on every file kept and drops the kept `pdfinspect
      text`; the peers' texts and the signals stay. The new texts are new files, so a cache
      copied with `cp -al` leaves the one it was copied from as it was.
  recall_causes.py report CACHE [--threshold 0.8] [--pdfinspect PDFINSPECT] [--notes FILE]
                   [--markdown FILE] [--root DIR]
      scores every file kept in CACHE and prints, tab separated: recall against pdftotext, against
      the best peer (mutool or PyMuPDF), word recall, pdftotext's bigram count, the cause and the
      path; then the files below the threshold with the recall of `pdfinspect text` beside it
      (--pdfinspect), every signal that holds and the cause, and a count per cause. --notes reads
      "PATH<TAB>CAUSE<TAB>remark" lines (causes found by looking) that win over the measured
      ones, PATH as printed or under --root; --markdown writes the table of the files below the
      threshold there as well. recall_notes.tsv beside this file holds the survey's notes.

PyMuPDF is imported when present (Debian's python3-fitz is /usr/bin/python3's); without it the
page signals and that peer are missing and the causes that need them are not given.

Causes, in the order they are tried (the first that holds is the file's; the others are listed):
  failed        vostrel's status is failed, or it wrote no text (error, time-out, crash)
  encrypted     the file needs a password
  rotated-page  over a third of the pages have /Rotate 90, 180 or 270
  vertical      over a fifth of the characters run on a vertical baseline (or vertical writing mode)
  angled        over a fifth of them run on a slanted baseline
  overprint     over a twentieth of them are drawn again within about a tenth of their size by
                another span (fake bold)
  overlap       over a twentieth of the lines cover half of another line of like height and other text
  form          the file has form fields with values, or their words are over half of pdftotext's
  peer-marks    the file holds right-to-left text and the score reaches the threshold once the
                bidi embedding marks pdftotext puts around its lines are taken out
  rtl           over a fifth of pdftotext's letters are Arabic or Hebrew: it gives visual order
  cjk           over a fifth of them are Han, kana or Hangul: pairs there follow pdftotext's
                spacing between ideographs, not words
  partial       vostrel's status is partial (damaged file, limit reached)
  peer-wrong    pdftotext agrees with neither mutool nor PyMuPDF (its recall against both is under
                the threshold) and vostrel reads at or above it against one of them
  few-words     pdftotext has under 20 word pairs: a handful of words decide the score
  back-end      `pdfinspect text` (the engine's page text, with --pdfinspect) reads at or above the
                threshold: the words are lost or reordered where lines and paragraphs are built
  cut-lines     over a tenth of the lines that `pdfinspect text` and pdftotext read alike (two words
                or more, at least three such lines) are cut apart or merged in document.txt
  formula       the words are there and over 0.6 of the pairs lost hold a math sign, a math or Greek
                letter or a token of one or two characters: sub- and superscripts, spaced operators
  tables        over half of the pairs lost touch a word of one of document.md's table rows
  missing       under 0.8 of pdftotext's words are in document.txt
  spacing       the characters are there (0.9 or more) but not the words: split or glued words
  order         the words are there but not their neighbours: reading order (columns, blocks)
A cause from --notes is free text; the survey's own notes name the faults they point at.
"""
import argparse
import collections
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unicodedata

from bigram_recall import bigrams, recall
from corpus import pdf_files, word_list as words

TIMEOUT = 120  # seconds per tool and file
MAX_SIGNAL_PAGES = 60  # pages PyMuPDF looks at per file; the signals are shares, so a sample does
MIN_PAIRS = 20

try:
    import fitz
except ImportError:
    fitz = None


def slot_name(path):
    return path.strip("/").replace("/", "__")


def slot(cache, path):
    return os.path.join(cache, slot_name(path))


def run_text(cmd):
    try:
        r = subprocess.run(cmd, capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None
    return r.stdout.decode("utf-8", "replace") if r.returncode == 0 else None


def page_signals(path):
    """Shares that point at a cause, from PyMuPDF's characters; {} when it cannot open the file."""
    try:
        doc = fitz.open(path)
    except Exception:
        return {}
    try:
        return signals_of(doc)
    except Exception:  # PyMuPDF's own trouble with a damaged file: no signals, not no survey
        return {"signal_error": 1}


def signals_of(doc):
    sig = collections.Counter()
    try:
        sig["encrypted"] = int(bool(doc.needs_pass))
        if doc.needs_pass:
            return dict(sig)
        sig["pages"] = doc.page_count
        for i, page in enumerate(doc):
            if i >= MAX_SIGNAL_PAGES:
                break
            sig["sampled_pages"] += 1
            if page.rotation % 360:
                sig["rotated_pages"] += 1
            try:
                for w in page.widgets() or []:
                    sig["widgets"] += 1
                    if (w.field_value or "") not in ("", "Off"):
                        sig["filled_widgets"] += 1
                        sig["widget_words"] += len(str(w.field_value).split())
            except Exception:
                pass
            try:
                raw = page.get_text("rawdict")
            except Exception:
                sig["signal_error"] += 1
                continue
            lines = []
            seen = {}
            for b in raw.get("blocks", []):
                for ln in b.get("lines", []):
                    dx, dy = ln.get("dir", (1, 0))
                    text = []
                    for sp in ln.get("spans", []):
                        size = sp.get("size", 0) or 1
                        for ch in sp.get("chars", []):
                            c = ch["c"]
                            if c.isspace():
                                continue
                            text.append(c)
                            sig["chars"] += 1
                            if ln.get("wmode", 0) == 1 or abs(dx) < 0.2:
                                sig["vertical_chars"] += 1
                            elif abs(dy) > 0.05 and abs(dx) < 0.995:
                                sig["angled_chars"] += 1
                            ox, oy = ch["origin"]
                            key = (c, round(ox / (size * 0.1 + 0.01)), round(oy / (size * 0.1 + 0.01)))
                            span_id = id(sp)
                            hit = False
                            for ddx in (-1, 0, 1):
                                for ddy in (-1, 0, 1):
                                    k = (c, key[1] + ddx, key[2] + ddy)
                                    other = seen.get(k)
                                    if other is not None and other != span_id:
                                        hit = True
                            if hit:
                                sig["overprinted_chars"] += 1
                            seen[key] = span_id
                    if text:
                        lines.append((fitz.Rect(ln["bbox"]), "".join(text)))
            sig["lines"] += len(lines)
            sig["overlapping_lines"] += overlapping(lines)
    finally:
        doc.close()
    return dict(sig)


def overlapping(lines):
    """Lines whose box covers half of another of like height whose text differs."""
    n = 0
    lines = sorted(lines, key=lambda t: t[0].y0)
    for i, (r, t) in enumerate(lines):
        if r.is_empty:
            continue
        for r2, t2 in lines[i + 1:]:
            if r2.y0 >= r.y1:
                break
            if t2 == t or r2.is_empty:
                continue
            # Sub- and superscripts overlap their line a little; text drawn over text is of
            # a like height and covers most of the other.
            if not 0.8 <= r.height / r2.height <= 1.25:
                continue
            inter = r & r2
            if inter.is_empty:
                continue
            small = min(r.get_area(), r2.get_area())
            if small > 0 and inter.get_area() > small / 2:
                n += 1
                break
    return n


def fitz_text(path):
    try:
        doc = fitz.open(path)
        if doc.needs_pass:
            return None
        out = "\n".join(p.get_text() for p in doc)
        doc.close()
        return out
    except Exception:
        return None


# What a slot holds of vostrel's: its texts, and the engine's page text that `report` keeps
# beside them, which a newer binary changes as well.
OURS = ("document.txt", "document.md")
ENGINE = OURS + ("pdfinspect-text.txt",)


def extract(vostrel, path, tmp, meta):
    """vostrel's part of a slot: its texts into tmp, its exit, status and diagnostics into meta."""
    with tempfile.TemporaryDirectory(dir="/dev/shm" if os.access("/dev/shm", os.W_OK) else None) as out:
        o = os.path.join(out, "o")
        try:
            r = subprocess.run([vostrel, "extract", "--input", path, "--output", o],
                               capture_output=True, timeout=TIMEOUT)
            meta["exit"] = r.returncode
        except subprocess.TimeoutExpired:
            meta["exit"] = "timeout"
        for name in OURS:
            if os.path.exists(os.path.join(o, name)):
                shutil.copy(os.path.join(o, name), os.path.join(tmp, name))
        try:
            with open(os.path.join(o, "manifest.json"), encoding="utf-8") as f:
                m = json.load(f)
            meta["status"] = m.get("status")
            meta["error"] = m.get("error")
            meta["diagnostics"] = [d.get("code") if isinstance(d, dict) else str(d)
                                   for d in m.get("diagnostics") or []][:50]
        except (OSError, ValueError):
            meta["status"] = None
    meta["vostrel"] = stamp(vostrel)


def stamp(binary):
    st = os.stat(binary)
    return [binary, st.st_size, int(st.st_mtime)]


def make_slot(dest, fill):
    """Builds a slot beside dest and puts it in place whole, so that a stopped run leaves
    either the old slot or the new one."""
    tmp = dest + ".part"
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    meta = fill(tmp)
    with open(os.path.join(tmp, "meta.json"), "w", encoding="utf-8") as f:
        json.dump(meta, f)
    open(os.path.join(tmp, "done"), "w").close()
    shutil.rmtree(dest, ignore_errors=True)
    os.rename(tmp, dest)
    return meta


def collect_one(vostrel, cache, path):
    dest = slot(cache, path)
    if os.path.exists(os.path.join(dest, "done")):
        return path, "kept"

    def fill(tmp):
        meta = {"path": path}

        def keep(name, text):
            if text is not None:
                with open(os.path.join(tmp, name), "w", encoding="utf-8") as f:
                    f.write(text)

        keep("pdftotext.txt", run_text(["pdftotext", path, "-"]))
        extract(vostrel, path, tmp, meta)
        keep("mutool.txt", run_text(["mutool", "draw", "-q", "-F", "txt", "-o", "-", path]))
        if fitz is not None:
            keep("fitz.txt", fitz_text(path))
            meta["signals"] = page_signals(path)
        return meta

    return path, make_slot(dest, fill).get("status")


def redo_ours(vostrel, cache, path):
    """Runs only vostrel again on a kept slot and keeps the peers' texts and the page signals.
    The slot may share its files with another cache (`cp -al`): they are linked into the new
    slot, never written, and vostrel's are new files."""
    dest = slot(cache, path)
    try:
        with open(os.path.join(dest, "meta.json"), encoding="utf-8") as f:
            old = json.load(f)
    except (OSError, ValueError):
        old = None
    if old is None or not os.path.exists(os.path.join(dest, "done")):
        return collect_one(vostrel, cache, path)
    if old.get("vostrel") == stamp(vostrel):
        return path, "kept"

    def fill(tmp):
        for name in os.listdir(dest):
            if name not in ENGINE and name not in ("meta.json", "done"):
                os.link(os.path.join(dest, name), os.path.join(tmp, name))
        meta = {k: v for k, v in old.items() if k not in ("exit", "status", "error", "diagnostics")}
        extract(vostrel, path, tmp, meta)
        return meta

    return path, make_slot(dest, fill).get("status")


def read(d, name):
    p = os.path.join(d, name)
    if not os.path.exists(p):
        return None
    with open(p, encoding="utf-8", errors="replace") as f:
        return f.read()


def script_shares(text):
    letters = cjk = rtl = 0
    for c in text:
        if not c.isalpha():
            continue
        letters += 1
        o = ord(c)
        if (0x3040 <= o <= 0x30FF or 0x3400 <= o <= 0x9FFF or 0xAC00 <= o <= 0xD7AF
                or 0xF900 <= o <= 0xFAFF or 0x20000 <= o <= 0x2FFFF or 0x1100 <= o <= 0x11FF):
            cjk += 1
        elif 0x0590 <= o <= 0x08FF or 0xFB1D <= o <= 0xFDFF or 0xFE70 <= o <= 0xFEFF:
            rtl += 1
    return (cjk / letters, rtl / letters) if letters else (0.0, 0.0)


def table_share(md, lost, ref_pairs):
    """The share of the lost pairs with a word that stands in one of document.md's table rows."""
    if not md:
        return 0.0
    cell_words = set()
    for line in md.splitlines():
        s = line.strip()
        if s.startswith("|") and s.endswith("|") and not set(s) <= set("|-: "):
            cell_words.update(words(s.replace("|", " ").replace("<br>", " ")))
    if not cell_words:
        return 0.0
    total = sum(lost.values())
    if not total:
        return 0.0
    near = sum(n for (a, b), n in lost.items() if a in cell_words or b in cell_words)
    return near / total


def strip_format(text):
    return "".join(c for c in text if unicodedata.category(c) != "Cf")


def is_formula_token(w):
    """A token of typeset mathematics: a math symbol or letter, or a lone sign or index."""
    if len(w) <= 2 and not any(c.isalpha() and c.isascii() for c in w[1:]):
        return True
    return any(unicodedata.category(c) == "Sm" or 0x1D400 <= ord(c) <= 0x1D7FF or 0x0391 <= ord(c) <= 0x03C9
               for c in w)


def formula_share(lost):
    total = sum(lost.values())
    if not total:
        return 0.0
    return sum(n for (a, b), n in lost.items() if is_formula_token(a) or is_formula_token(b)) / total


def score(d):
    """Figures and cause of one cached file, or None when pdftotext has no word pairs."""
    meta = json.loads(read(d, "meta.json"))
    ref = read(d, "pdftotext.txt") or ""
    ours = read(d, "document.txt") or ""
    rw, ow = words(ref), words(ours)
    ref_pairs, our_pairs = bigrams(rw), bigrams(ow)
    n = sum(ref_pairs.values())
    sig = meta.get("signals") or {}
    row = {"path": meta["path"], "pairs": n, "status": meta.get("status"), "exit": meta.get("exit"),
           "signals": sig}
    if n == 0:
        return None
    row["ours"] = bool(ow)
    row["recall"] = recall(ref_pairs, our_pairs)
    row["words"] = recall(collections.Counter(rw), collections.Counter(ow))
    row["chars"] = recall(collections.Counter("".join(rw)), collections.Counter("".join(ow)))
    peers = {}
    for name in ("mutool.txt", "fitz.txt"):
        t = read(d, name)
        if t is None:
            continue
        pw = words(t)
        pp = bigrams(pw)
        if sum(pp.values()):
            peers[name[:-4]] = (recall(pp, our_pairs), recall(ref_pairs, pp))
    row["peer"] = max((v[0] for v in peers.values()), default=None)
    row["ref_vs_peers"] = max((v[1] for v in peers.values()), default=None)
    lost = ref_pairs - our_pairs
    # pdftotext wraps right-to-left lines in embedding marks, which then cling to their first
    # and last words; the score without them says whether that is all there is.
    bare = words(strip_format(ref))
    row["unmarked"] = recall(bigrams(bare), bigrams(words(strip_format(ours)))) if len(bare) > 1 else None
    row["cjk"], row["rtl"] = script_shares(ref)
    row["table"] = table_share(read(d, "document.md"), lost, ref_pairs)
    row["formula"] = formula_share(lost)
    return row


def flags(row, threshold):
    """Every cause whose signal holds, in the order they are tried."""
    sig = row["signals"]
    chars = sig.get("chars") or 0
    pages = sig.get("sampled_pages") or 0
    lines = sig.get("lines") or 0

    def share(k, whole):
        return (sig.get(k) or 0) / whole if whole else 0.0

    exit_ = row["exit"]
    held = []
    if (row["status"] == "failed" or exit_ == "timeout" or not row["ours"]
            or (isinstance(exit_, int) and (exit_ < 0 or exit_ >= 128))):
        held.append("failed")
    if sig.get("encrypted"):
        held.append("encrypted")
    if share("rotated_pages", pages) > 1 / 3:
        held.append("rotated-page")
    if share("vertical_chars", chars) > 0.2:
        held.append("vertical")
    if share("angled_chars", chars) > 0.2:
        held.append("angled")
    if share("overprinted_chars", chars) > 0.05:
        held.append("overprint")
    if share("overlapping_lines", lines) > 0.05:
        held.append("overlap")
    if sig.get("filled_widgets") or (sig.get("widget_words") or 0) > row["pairs"] / 2:
        held.append("form")
    if row["unmarked"] is not None and row["unmarked"] >= threshold and row["rtl"] > 0:
        held.append("peer-marks")
    if row["rtl"] > 0.2:
        held.append("rtl")
    if row["cjk"] > 0.2:
        held.append("cjk")
    if row["status"] == "partial":
        held.append("partial")
    if (row["ref_vs_peers"] is not None and row["ref_vs_peers"] < threshold
            and row["peer"] is not None and row["peer"] >= threshold):
        held.append("peer-wrong")
    if row["pairs"] < MIN_PAIRS:
        held.append("few-words")
    if row.get("page_text") is not None and row["page_text"] >= threshold:
        held.append("back-end")
    if row.get("cut_lines") is not None and row["cut_lines"] > 0.1:
        held.append("cut-lines")
    if row["formula"] > 0.6 and row["words"] >= 0.8:
        held.append("formula")
    if row["table"] > 0.5:
        held.append("tables")
    if row["words"] < 0.8:
        held.append("missing" if row["chars"] < 0.9 else "spacing")
    else:
        held.append("order")
    return held


def page_text(pdfinspect, d, path):
    """`pdfinspect text` of every page, kept beside the other texts: the engine's page text
    before the back-end builds lines and paragraphs from it."""
    kept = read(d, "pdfinspect-text.txt")
    if kept is not None:
        return kept
    text = run_text([pdfinspect, "text", path])
    if text is not None:
        with open(os.path.join(d, "pdfinspect-text.txt"), "w", encoding="utf-8") as f:
            f.write(text)
    return text


def add_page_text(row, d, pdfinspect):
    text = page_text(pdfinspect, d, row["path"])
    ref = bigrams(words(read(d, "pdftotext.txt") or ""))
    row["page_text"] = recall(ref, bigrams(words(text))) if text is not None else None
    row["cut_lines"] = cut_lines(text, ref, bigrams(words(read(d, "document.txt") or "")))


def cut_lines(page, ref, ours):
    """The share of the page text's lines, of two words or more and read alike by pdftotext,
    that document.txt does not keep whole: lines cut apart or merged with others by the back-end."""
    agreed = cut = 0
    for line in (page or "").splitlines():
        pairs = list(zip(words(line), words(line)[1:]))
        if not pairs or any(p not in ref for p in pairs):
            continue
        agreed += 1
        if any(p not in ours for p in pairs):
            cut += 1
    return cut / agreed if agreed >= 3 else None


def read_notes(path):
    notes = {}
    if not path:
        return notes
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            parts = line.rstrip("\n").split("\t")
            if len(parts) >= 2:
                notes[parts[0]] = (parts[1], parts[2] if len(parts) > 2 else "")
    return notes


def cell(text):
    return text.replace("|", "\\|")


def fmt(x):
    return "-" if x is None else "%.3f" % x


def note_for(notes, path, root):
    """A note names its file as the report prints it, or under --root so that the notes kept
    beside this file hold on another machine's corpus."""
    if path in notes:
        return notes[path]
    return notes.get(os.path.relpath(path, root)) if root else None


def usable(args):
    """Why the report cannot run, or None: a missing cache, notes file or pdfinspect is said
    plainly rather than as a trace back."""
    if not os.path.isdir(args.cache):
        return "no cache at %s: make one with `recall_causes.py collect VOSTREL %s PATH...`" % (args.cache, args.cache)
    if args.notes and not os.path.isfile(args.notes):
        return "no notes file at %s" % args.notes
    if args.pdfinspect and shutil.which(args.pdfinspect) is None:
        return "no pdfinspect at %s" % args.pdfinspect
    return None


def report(args):
    trouble = usable(args)
    if trouble:
        print("recall_causes: " + trouble, file=sys.stderr)
        return 2
    notes = read_notes(args.notes)
    rows = []
    for name in sorted(os.listdir(args.cache)):
        d = os.path.join(args.cache, name)
        if not os.path.exists(os.path.join(d, "done")):
            continue
        row = score(d)
        if row is not None:
            rows.append(row)
    below = []
    for row in rows:
        row["cause"] = "-"
        if row["recall"] < args.threshold:
            if args.pdfinspect:
                add_page_text(row, os.path.join(args.cache, slot_name(row["path"])), args.pdfinspect)
            row["flags"] = flags(row, args.threshold)
            row["cause"], row["remark"] = note_for(notes, row["path"], args.root) or (row["flags"][0], "")
            below.append(row)
        print("%s\t%s\t%s\t%d\t%s\t%s" % (fmt(row["recall"]), fmt(row["peer"]), fmt(row["words"]), row["pairs"],
                                          row["cause"], row["path"]))
    below.sort(key=lambda r: (r["cause"], r["recall"]))
    print()
    print("below %.2f (%d):" % (args.threshold, len(below)))
    for r in below:
        print("  %s  %s  %s  %-13s %s  [%s]%s" % (fmt(r["recall"]), fmt(r["peer"]), fmt(r.get("page_text")),
                                                   r["cause"], r["path"],
                                               ",".join(r["flags"]), "  " + r["remark"] if r["remark"] else ""))
    counts = collections.Counter(r["cause"] for r in below)
    mean = sum(r["recall"] for r in rows) / len(rows) if rows else 0.0
    print("scored %d, mean bigram recall %.3f, below %d: %s" % (
        len(rows), mean, len(below), ", ".join("%s %d" % kv for kv in counts.most_common())))
    if args.markdown:
        with open(args.markdown, "w", encoding="utf-8") as f:
            f.write("| recall | best peer | page text | words | pairs | cause | signals | file | remark |\n")
            f.write("|---:|---:|---:|---:|---:|---|---|---|---|\n")
            for r in below:
                f.write("| %s | %s | %s | %s | %d | %s | %s | %s | %s |\n" % (
                    fmt(r["recall"]), fmt(r["peer"]), fmt(r.get("page_text")), fmt(r["words"]), r["pairs"], cell(r["cause"]),
                    ", ".join(r["flags"]),
                    os.path.relpath(r["path"], args.root) if args.root else r["path"], cell(r["remark"])))
            f.write("\nscored %d, mean bigram recall %.3f, below %d\n\n" % (len(rows), mean, len(below)))
            f.write("| cause | files |\n|---|---:|\n")
            for k, v in counts.most_common():
                f.write("| %s | %d |\n" % (k, v))
    return 0


def collect(args):
    files = list(pdf_files(args.paths))
    os.makedirs(args.cache, exist_ok=True)
    bad = 0
    with concurrent.futures.ProcessPoolExecutor(args.jobs) as pool:
        one = redo_ours if args.only == "vostrel" else collect_one
        futures = [pool.submit(one, os.path.abspath(args.vostrel), args.cache, os.path.abspath(f))
                   for f in files]
        for i, fut in enumerate(concurrent.futures.as_completed(futures), 1):
            try:
                path, status = fut.result()
            except Exception as e:  # one file's trouble must not stop the survey
                bad += 1
                print("error: %s" % e, file=sys.stderr)
                continue
            if i % 100 == 0:
                print("%d/%d" % (i, len(files)), file=sys.stderr)
    return 1 if bad else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = ap.add_subparsers(dest="step", required=True)
    c = sub.add_parser("collect")
    c.add_argument("vostrel")
    c.add_argument("cache")
    c.add_argument("paths", nargs="+")
    c.add_argument("--jobs", type=int, default=3)
    c.add_argument("--only", choices=["vostrel"],
                   help="run only vostrel again on the files kept, e.g. after a new build")
    r = sub.add_parser("report")
    r.add_argument("cache")
    r.add_argument("--threshold", type=float, default=0.8)
    r.add_argument("--notes")
    r.add_argument("--pdfinspect", help="also score `pdfinspect text` of the files below the threshold")
    r.add_argument("--markdown")
    r.add_argument("--root", help="paths in the markdown table are relative to this")
    args = ap.parse_args()
    return collect(args) if args.step == "collect" else report(args)


if __name__ == "__main__":
    sys.exit(main())
