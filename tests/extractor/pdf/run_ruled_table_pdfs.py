#!/usr/bin/env python3
"""Runs `vostrel extract` on the ruled-table fixtures (made by
tests/fixtures/pdf-ruled-tables/make_fixtures.py, make_tight_words.py and
make_page_panels.py) and checks the tables of agent.json, the diagnostics
of manifest.json and the paragraphs of document.md: bordered tables come
out whole with their spans and their text is not repeated as paragraphs; a
table drawn with inner rules only is reported as unresolved and none of its
text is lost or doubled; tightly set words keep the spaces the page gives
them; page fills and panels of prose make no table.

    run_ruled_table_pdfs.py VOSTREL
"""

import json
import os
import re
import subprocess
import sys
import tempfile

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures", "pdf-ruled-tables")


def cell(text, rowspan=1, colspan=1):
    return {"text": text, "rowspan": rowspan, "colspan": colspan}


def row(*texts):
    return [cell(t) for t in texts]


CASES = {
    "writer_spans": {
        "tables": [{"n_rows": 4, "n_cols": 3, "rows": [
            [cell("Stock", colspan=2), cell("Note")],
            [cell("Fruit", rowspan=2), cell("Apple"), cell("12")],
            row("Kiwi", "7"),
            row("Root", "Carrot", "30")]}],
        "paragraphs": ["Stock before the table.", "Counted on Monday."],
        "diagnostics": [],
    },
    "calc_borders": {
        "tables": [{"n_rows": 6, "n_cols": 4, "rows": [
            row("Region", "Q1", "Q2", "Total"), row("North", "10", "11", "21"), row("South", "20", "21", "41"),
            row("East", "30", "31", "61"), row("West", "40", "41", "81"), row("Centre", "50", "51", "101")]}],
        "paragraphs": ["Sheet1", "Page 1"],
        "diagnostics": [],
    },
    # Words closer than a fifth of the font size: in a spaced string and shown
    # one by one without spaces; the last row reads two blocks line by line.
    "tight_words": {
        "tables": [{"n_rows": 4, "n_cols": 2, "rows": [
            row("pressures due to the guidance", "revenue grew by 7%"),
            row("outlook for the year", "EUR 0.50 per share"),
            row("and the order book\nis up by 5%", "down only 10% in Q4\nand up by 3% in Q1"),
            [cell("the left block the right block\nreads on here reads on too\nand ends here and ends too",
                  colspan=2)]]}],
        "paragraphs": ["Words set tight in a ruled table."],
        "diagnostics": [],
    },
    # A full-page white fill and a sidebar panel, then a body panel beside
    # the sidebar: the page's prose stays in paragraphs; the bordered table on
    # its own coloured fill and a ruled one-row table of sentences are kept.
    "page_panels": {
        "tables": [{"n_rows": 2, "n_cols": 3, "rows": [row("Region", "Units", "Price"), row("North", "12", "4.50")]},
                   {"n_rows": 1, "n_cols": 2, "rows": [
                       row("The rail projects add to the order book.", "Profit grows. Costs ease again.")]}],
        "paragraphs": ["We reiterate our target price and the recommendation after the report.",
                       "The company was able to improve margins. Growth will drive earnings this year.",
                       "Beyond the subdued outlook, the expected return is attractive.",
                       "Guidance for the year is unchanged.", "Revenue will grow. Margins will hold.",
                       "The order book was down only slightly in the last quarter of the year.",
                       "It is expected to strengthen. Projects under development start soon.",
                       "The market turns in the second half.", "Bidding picks up. Prices firm again."],
        "diagnostics": [],
    },
    "inner_rules": {
        "diagnostics": [{"code": "pdf_table_text_unresolved", "location": "page-1"}],
        "words": "Inner rules only. Name Colour Count Place Apple Red 12 North Kiwi Green 7 South "
                 "Pear Yellow 30 East After the table.",
    },
}


# Shared documents (from the repository root), skipped when absent: the
# number of tables, phrases each must show in some paragraph, and glued forms
# no paragraph or cell may hold. The report page's white page fill and its
# sidebar panel are no table: its prose is paragraphs, spaced as on the page.
SHARED = {
    "../shared/testdata/pdf/pdfjs/pdfs__chrome-text-selection-markedContent.pdf": {
        "tables": 0,
        "in_paragraphs": ["pressures due to the guidance and outlook", "earnings forecasts were moderate"],
        "glued": ["pressuresdue", "guidanceand", "forecastswere"],
    },
}


def check_shared(path, want, out):
    with open(os.path.join(out, "agent.json"), encoding="utf-8") as f:
        agent = json.load(f)
    with open(os.path.join(out, "document.md"), encoding="utf-8") as f:
        paras = paragraphs(f.read())
    texts = paras + [c["text"] for t in agent["tables"] for r in t["rows"] for c in r]
    problems = [] if len(agent["tables"]) == want["tables"] else ["%d tables" % len(agent["tables"])]
    problems += ["no paragraph holds %r" % p for p in want["in_paragraphs"] if not any(p in t for t in paras)]
    problems += ["text holds %r" % g for g in want["glued"] if any(g in t for t in texts)]
    return ["%s: %s" % (os.path.basename(path), p) for p in problems]


def paragraphs(markdown):
    """The non-table lines of document.md, heading marks removed."""
    out = []
    for line in markdown.splitlines():
        line = line.strip()
        if not line or line.startswith("|") or line.startswith("<!--"):
            continue
        out.append(re.sub(r"^#+ ", "", line))
    return out


def check(name, want, out):
    problems = []
    with open(os.path.join(out, "agent.json"), encoding="utf-8") as f:
        agent = json.load(f)
    with open(os.path.join(out, "manifest.json"), encoding="utf-8") as f:
        manifest = json.load(f)
    with open(os.path.join(out, "document.md"), encoding="utf-8") as f:
        markdown = f.read()
    if manifest.get("diagnostics", []) != want["diagnostics"]:
        problems.append("diagnostics %s" % manifest.get("diagnostics"))
    # Unresolved table text keeps every word as paragraphs: no loss.
    lossy = [d for d in want["diagnostics"] if d["code"] != "pdf_table_text_unresolved"]
    if manifest.get("status") != ("partial" if lossy else "success"):
        problems.append("status %s" % manifest.get("status"))
    if "tables" in want:
        got = [{k: t[k] for k in ("n_rows", "n_cols", "rows")} for t in agent["tables"]]
        if got != want["tables"]:
            problems.append("tables %s" % json.dumps(got))
        cells = {c["text"] for t in agent["tables"] for r in t["rows"] for c in r}
        repeated = [p for p in paragraphs(markdown) if p in cells]
        if repeated:
            problems.append("cell text repeated as paragraphs: %s" % repeated)
        if paragraphs(markdown) != want["paragraphs"]:
            problems.append("paragraphs %s" % paragraphs(markdown))
    if "words" in want:
        got = sorted(re.findall(r"[^\s|]+", "\n".join(line for line in markdown.splitlines()
                                                     if not line.startswith("<!--") and not line.startswith("|---"))))
        if got != sorted(want["words"].split()):
            problems.append("words %s" % got)
    return ["%s: %s" % (name, p) for p in problems]


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    failures = []
    with tempfile.TemporaryDirectory(prefix="vostrel-ruled-tables-") as tmp:
        for name, want in CASES.items():
            out = os.path.join(tmp, name)
            run = subprocess.run([argv[1], "extract", "--input", os.path.join(FIXTURES, name + ".pdf"), "--output",
                                  out], capture_output=True, text=True, timeout=120)
            # Exit 3 reports a partial extraction, which the diagnostics decide.
            if run.returncode not in (0, 3) or not os.path.exists(os.path.join(out, "agent.json")):
                failures.append("%s: exit %d: %s" % (name, run.returncode, run.stderr.strip()))
                continue
            found = check(name, want, out)
            print("%-14s %s" % (name, "ok" if not found else "FAILED"))
            failures += found
        for path, want in SHARED.items():
            if not os.path.exists(path):
                print("%s: skipped, shared test data absent" % path)
                continue
            out = os.path.join(tmp, os.path.basename(path))
            run = subprocess.run([argv[1], "extract", "--input", path, "--output", out], capture_output=True,
                                 text=True, timeout=120)
            if run.returncode not in (0, 3) or not os.path.exists(os.path.join(out, "agent.json")):
                failures.append("%s: exit %d: %s" % (path, run.returncode, run.stderr.strip()))
                continue
            found = check_shared(path, want, out)
            print("%s %s" % (os.path.basename(path), "ok" if not found else "FAILED"))
            failures += found
    if failures:
        print("\n".join(failures), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main(sys.argv)
