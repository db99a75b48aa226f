#!/usr/bin/env python3
"""Runs `vostrel extract` on the page-layout fixtures (made by
tests/fixtures/pdf-page-layouts/make_fixtures.py) and on a shared document
with an outline, and checks document.md, document.txt and agent.json:

- three narrow columns of prose read column after column: every numbered
  sentence whole and in order;
- a claim form keeps each label and its value on one line, in order;
- a filled Writer form (tests/fixtures/pdf-form-values/make_fixtures.py)
  reads each field's value after its label on one line, in the page's
  order, the one in a table cell in its cell, and repeats none of them as
  a note;
- check boxes and radio buttons show the mark their appearance draws
  ("[x]" where it draws no text), list boxes the entries they show on one
  line after their label, stored or drawn anew by the reader, or on the
  line of a label beside the box's middle, rows drawn outside the box
  left out, and a list box drawn into the page's content is no table
  (tests/fixtures/pdf-form-values/make_widget_fixtures.py);
- text fields and combo boxes show the text their stored appearance draws
  (a formatted or stale value), else their value, a combo box's export
  value read as its option's shown text; a reader that draws them anew
  shows the values; a filled password field shows its mask after its
  label and no note, an empty one nothing
  (tests/fixtures/pdf-form-values/make_shown_values.py);
- a table whose rules bound groups of three rows gives a row per line and
  keeps its two-line header cells whole, boxed or not;
- a "light" table (rules under the header and at the end only) gives a
  row per line, its header above the first rule included;
- outline titles become the headings in the body, not the running header
  that repeats them, and a title set over two lines is found;
- a small caption beside a larger line reads as a line of its own, where
  check boxes keep their labels, timetable rows their times and formulas
  their indices (tests/fixtures/pdf-page-layouts/make_mixed_sizes.py).

    run_layout_pdfs.py VOSTREL
"""

import json
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "..", "fixtures", "pdf-page-layouts")
FORM_FIXTURES = os.path.join(HERE, "..", "..", "fixtures", "pdf-form-values")
SHARED = os.path.join(HERE, "..", "..", "..", "..", "shared", "testdata", "pdf")


def extract(vostrel, path, tmp):
    out = os.path.join(tmp, os.path.basename(path))
    run = subprocess.run([vostrel, "extract", "--input", path, "--output", out], capture_output=True, text=True,
                         timeout=300)
    if run.returncode not in (0, 3) or not os.path.exists(os.path.join(out, "agent.json")):
        raise RuntimeError("exit %d: %s" % (run.returncode, run.stderr.strip()))
    return out


def read(out, name):
    with open(os.path.join(out, name), encoding="utf-8") as f:
        return f.read()


def check_columns(out):
    """The fixture's sentences, S001 to S066, each read whole and in order."""
    text = " ".join(read(out, "document.txt").split())
    found = re.findall(r"S(\d{3})\b", text)
    problems = []
    if found != ["%03d" % n for n in range(1, 67)]:
        problems.append("sentence order %s" % found)
    # A sentence runs from its number to its full stop without another
    # column's words in between: no sentence holds a second number.
    for piece in re.split(r"(?=S\d{3}\b)", text)[1:]:
        sentence = piece.split(".")[0]
        if len(sentence.split()) > 17:
            problems.append("sentence runs on: %r" % sentence[:80])
    return problems


FORM_PAIRS = [("Policy number:", "HP-559031-B"), ("Policyholder:", "Margaret Ellison"),
              ("Street address:", "42 Orchard Lane"), ("City and postcode:", "Bramley, BR4 7TQ"),
              ("Date of loss:", "2 March 2024"), ("Place of loss:", "Kitchen, ground floor"),
              ("Cause of loss:", "Burst water pipe"), ("Police report:", "Not required"),
              ("Amount claimed:", "2,480.00 GBP"), ("Excess:", "250.00 GBP"), ("Adjuster:", "Daniel Okafor"),
              ("Decision:", "Approved in part")]


def check_form(out):
    lines = [line.strip() for line in read(out, "document.txt").splitlines() if line.strip()]
    problems = []
    at = []
    for label, value in FORM_PAIRS:
        want = "%s %s" % (label, value)
        if want not in lines:
            problems.append("no line %r" % want)
        else:
            at.append(lines.index(want))
    if at != sorted(at):
        problems.append("pairs out of order %s" % at)
    return problems


FILLED_LINES = ["Household Claim Form", "Surname: Kowalczyk", "Given name: Agnieszka Maria",
                "Policy number: PL-449-2071", "Insured: \u2713", "Cover: Comprehensive"]


def check_filled_form(out):
    text = read(out, "document.txt")
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    problems = []
    if lines[:len(FILLED_LINES)] != FILLED_LINES:
        problems.append("first lines %s" % lines[:len(FILLED_LINES)])
    if "Amount\t1250.00" not in lines:
        problems.append("no table line 'Amount<tab>1250.00'")
    if not lines or lines[-1] != "I declare that the details above are true.":
        problems.append("last line %r" % (lines[-1] if lines else None))
    # The field names stay out: only the values a reader sees.
    for name in ("surname", "given", "policy", "cover", "amount"):
        if name in text:
            problems.append("field name %r in the text" % name)
    agent = json.loads(read(out, "agent.json"))
    if agent["notes"]:
        problems.append("notes %s" % json.dumps(agent["notes"]))
    rows = [[c["text"] for c in r] for t in agent["tables"] for r in t["rows"]]
    if rows != [["Item", "Window pane"], ["Amount", "1250.00"], ["Date", "3 March 2026"]]:
        problems.append("table rows %s" % json.dumps(rows))
    if "|Amount|1250.00|" not in read(out, "document.md"):
        problems.append("no Markdown row |Amount|1250.00|")
    return problems


def text_lines(out):
    return [line.strip() for line in read(out, "document.txt").splitlines() if line.strip()]


def expect_lines(want):
    def check(out):
        got = text_lines(out)
        problems = [] if got == want else ["lines %s" % json.dumps(got, ensure_ascii=False)]
        agent = json.loads(read(out, "agent.json"))
        if agent["tables"]:
            problems.append("%d tables" % len(agent["tables"]))
        return problems
    return check


def expect_notes(want, then):
    """agent.json's notes are `want`'s texts, and `then` holds."""
    def check(out):
        notes = [n["text"] if isinstance(n, dict) else n for n in json.loads(read(out, "agent.json"))["notes"]]
        problems = [] if notes == want else ["notes %s" % json.dumps(notes, ensure_ascii=False)]
        return problems + then(out)
    return check


def check_drawn_list(out):
    """A list box drawn into the content: its entries are lines after its label, not a table."""
    agent = json.loads(read(out, "agent.json"))
    problems = ["%d tables" % len(agent["tables"])] if agent["tables"] else []
    if "|" in read(out, "document.md"):
        problems.append("a table in document.md")
    # Its entries follow its label, before the next field's label and value.
    want = ["Pick a colour.", "Colour:", "Red", "Green", "Blue", "Black", "Size: Large", "Thank you."]
    if text_lines(out) != want:
        problems.append("lines %s" % json.dumps(text_lines(out)))
    return problems


BANDED_ROWS = [["State\nname", "Claims\nfiled", "Claims\ndenied", "Denial\nrate (%)"],
               ["Alabama", "1204", "310", "25.7"], ["Alaska", "233", "41", "17.6"], ["Arizona", "1876", "402", "21.4"],
               ["Arkansas", "641", "150", "23.4"], ["California", "9120", "2011", "22.1"],
               ["Colorado", "1502", "288", "19.2"], ["Connecticut", "980", "205", "20.9"],
               ["Delaware", "301", "66", "21.9"], ["Florida", "6342", "1450", "22.9"],
               ["Georgia", "2710", "603", "22.3"], ["Hawaii", "402", "77", "19.2"], ["Idaho", "512", "96", "18.8"]]
# A name set over three lines of its cell is one cell of one row.
WRAPPED_BANDED_ROWS = BANDED_ROWS[:5] + [["District of\nColumbia and\nterritories", "9120", "2011", "22.1"]] + \
    BANDED_ROWS[6:]
# A figure left empty leaves its cell empty, the row's others in place.
GAP_BANDED_ROWS = BANDED_ROWS[:5] + [["California", "", "2011", "22.1"]] + BANDED_ROWS[6:]
LIGHT_ROWS = [["Item", "Supplier", "Quantity", "Price"], ["Bolts M6", "Northern Steel", "400", "12.00"],
              ["Washers", "Northern Steel", "800", "4.80"], ["Hinges", "Carter and Sons", "36", "54.00"],
              ["Brackets", "Carter and Sons", "48", "31.20"], ["Rivets", "Eastfield Supply", "1000", "9.50"]]
WRAPPED_HEADER_LIGHT_ROWS = [["Item", "Supplier", "Qty", "Price per\nhundred pieces"]] + LIGHT_ROWS[1:]
WRAPPED_LIGHT_ROWS = LIGHT_ROWS[:2] + [["Washers", "Northern Steel and Wire\nCompany of Leeds", "800", "4.80"]] + \
    LIGHT_ROWS[3:]


def table_rows(out):
    agent = json.loads(read(out, "agent.json"))
    if len(agent["tables"]) != 1:
        raise RuntimeError("%d tables" % len(agent["tables"]))
    return [[c["text"] for c in r] for r in agent["tables"][0]["rows"]]


def check_banded(want=BANDED_ROWS):
    def check(out):
        rows = table_rows(out)
        return [] if rows == want else ["rows %s" % json.dumps(rows)]
    return check


def check_light(want=LIGHT_ROWS):
    def check(out):
        rows = table_rows(out)
        problems = [] if rows == want else ["rows %s" % json.dumps(rows)]
        # The paragraphs around the table stay text, before and after it.
        md = read(out, "document.md")
        at = [md.find(t) for t in ("Parts ordered for", "|Item|Supplier|", "Prices are per hundred")]
        if -1 in at or at != sorted(at):
            problems.append("document.md order %s" % at)
        return problems
    return check


def headings(out):
    return [(len(m.group(1)), m.group(2)) for m in re.finditer(r"^(#+) (.*)$", read(out, "document.md"), re.M)]


def check_geotopo(out):
    got = headings(out)
    problems = []
    for want in [(2, "1.2 Metrische Räume"), (1, "2 Mannigfaltigkeiten und Simplizialkomplexe"),
                 (2, "2.3 Simplizialkomplex")]:
        if want not in got:
            problems.append("no heading %r" % (want,))
    running = [h for h in got if re.match(r"\d\.\d\. [A-ZÄÖÜ ]+$", h[1])]
    if running:
        problems.append("running headers as headings: %s" % running)
    # Every chapter's sections follow it: 2.1 comes after chapter 2.
    titles = [t for _, t in got]
    if "2 Mannigfaltigkeiten und Simplizialkomplexe" in titles and "2.1 Topologische Mannigfaltigkeiten" in titles:
        if titles.index("2.1 Topologische Mannigfaltigkeiten") < titles.index(
                "2 Mannigfaltigkeiten und Simplizialkomplexe"):
            problems.append("section 2.1 before its chapter")
    return problems


MIXED_SIZES_LINES = [
    "Test test test test test test", "Pdf Test 1", "Test test test test test test", "Note",
    "Last line of the block",
    "\u274f Yes", "\u274f No", "\u274f Not applicable", "\u274f Single", "\u274f Married", "\u274f Other",
    "\u274f I agree to the terms", "\u274f Paid by card", "\u274f \u2714 Paid in full",
    "Route 12 Mon-Fri", "Northgate", "06:10 07:10 08:10 09:10", "Market Square 06:18 07:18 08:18 09:18",
    "Riverside", "06:25 a 07:25 08:25 09:25",
    "E = mc 2", "H 2 O and x i + y", "n", "\u03a3 ai", "i=1", "half is 12", "\u2192", "v", "see note 12",
    "y = x n (3)",
]


def check_mixed_sizes(out):
    lines = [line.strip() for line in read(out, "document.txt").splitlines() if line.strip()]
    if lines == MIXED_SIZES_LINES:
        return []
    return ["line %d is %r, not %r" % (i, got, want)
            for i, (got, want) in enumerate(zip(lines + [""] * len(MIXED_SIZES_LINES), MIXED_SIZES_LINES))
            if got != want][:3] or ["%d lines, not %d" % (len(lines), len(MIXED_SIZES_LINES))]


CASES = [
    (os.path.join(FIXTURES, "three_columns.pdf"), check_columns),
    (os.path.join(FIXTURES, "form.pdf"), check_form),
    (os.path.join(FIXTURES, "banded_framed.pdf"), check_banded()),
    (os.path.join(FIXTURES, "banded_report.pdf"), check_banded()),
    (os.path.join(FIXTURES, "banded_wrapped.pdf"), check_banded(WRAPPED_BANDED_ROWS)),
    (os.path.join(FIXTURES, "banded_wrapped_framed.pdf"), check_banded(WRAPPED_BANDED_ROWS)),
    (os.path.join(FIXTURES, "banded_gap_framed.pdf"), check_banded(GAP_BANDED_ROWS)),
    (os.path.join(FIXTURES, "light_table.pdf"), check_light()),
    (os.path.join(FIXTURES, "light_wrapped.pdf"), check_light(WRAPPED_LIGHT_ROWS)),
    (os.path.join(FIXTURES, "light_wrapped_header.pdf"), check_light(WRAPPED_HEADER_LIGHT_ROWS)),
    (os.path.join(FORM_FIXTURES, "filled_form.pdf"), check_filled_form),
    (os.path.join(FIXTURES, "mixed_sizes.pdf"), check_mixed_sizes),
] + [
    # A page turned with its widgets reads as the page before the turn.
    (os.path.join(FORM_FIXTURES, name),
     expect_lines(["Please tick what applies.", "Agree: \u2714", "Smoker:", "Plan: \u25cf Gold", "Silver",
                   "Paper: [x]", "Colour: Red, Green, Blue, Black", "Size: Large", "Thank you."]))
    for name in ("widget_marks.pdf", "turned_marks_90.pdf", "turned_marks_270.pdf")
] + [
    # Entries too long for one line across their box stand on their rows.
    (os.path.join(FORM_FIXTURES, "long_list.pdf"),
     expect_lines(["Pick a colour.", "Colour: Crimson", "Size: Large", "Emerald", "Sapphire", "Charcoal",
                   "Thank you."])),
    (os.path.join(FORM_FIXTURES, "redrawn_list.pdf"),
     expect_lines(["Pick a colour.", "Colour: Red, Green, Blue, Black", "Size: Large", "Thank you."])),
    (os.path.join(FORM_FIXTURES, "drawn_list.pdf"), check_drawn_list),
    # Labels beside the middle of taller boxes keep their values on their
    # line; a list's row drawn below its box is not read.
    (os.path.join(FORM_FIXTURES, "centred_labels.pdf"),
     expect_lines(["Please fill in the form.", "Name: Ada", "Size: One", "Pick: s, d, f", "Many: m1, m2, m3",
                   "City: Leeds", "Thank you."])),
    (os.path.join(FORM_FIXTURES, "shown_values.pdf"),
     expect_notes([], expect_lines(["Please check the details below.", "Amount: 1,250.00", "Rate: 25%", "Count: 1",
                                    "Notes: Call after six", "Country: France", "Region: North",
                                    "Password: ********", "PIN:", "Thank you."]))),
    (os.path.join(FORM_FIXTURES, "redrawn_values.pdf"),
     expect_notes([], expect_lines(["Please check the details below.", "Amount: 1250", "Rate: 0.25", "Count: 111",
                                    "Notes: Call after six", "Country: France", "Region: North",
                                    "Password: ********", "PIN:", "Thank you."]))),
]
SHARED_CASES = [(os.path.join(SHARED, "py-pdf", "GeoTopo-komprimiert.pdf"), check_geotopo)]


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    failures = []
    with tempfile.TemporaryDirectory(prefix="vostrel-layout-") as tmp:
        for path, check in CASES + SHARED_CASES:
            name = os.path.basename(path)
            if not os.path.exists(path):
                print("%s: skipped, ../shared/testdata absent" % name)
                continue
            try:
                found = check(extract(argv[1], path, tmp))
            except RuntimeError as e:
                found = [str(e)]
            print("%-26s %s" % (name, "ok" if not found else "FAILED"))
            failures += ["%s: %s" % (name, p) for p in found]
    if failures:
        print("\n".join(failures), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main(sys.argv)
