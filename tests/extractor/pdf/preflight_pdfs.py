#!/usr/bin/env python3
"""Writes the PDFs that the preflight must refuse, and their passing
neighbours, with zlib streams and correct cross-reference offsets.

    preflight_pdfs.py OUT_DIR [--big]

Each file is OUT_DIR/<case>.pdf; OUT_DIR/cases.tsv lists "<case>\t<expected>"
and the extra `vostrel extract` arguments of the case, tab-separated, where
<expected> is the failure text vostrel must report, or "pass" when the
preflight must let the file through. --big adds the cases whose content
streams decode to hundreds of MiB (they compress to well under 1 MiB but take
seconds to write).
"""

import os
import sys
import zlib

MIB = 1 << 20
LIMIT = "size_limit_exceeded"


def limit(detail):
    """A size refusal: the limit it passed and where."""
    return LIMIT + ": " + detail


PAGE_CYCLE = "native_parser_error: pdf_page_tree_cycle"
FORM_CYCLE = "native_parser_error: pdf_form_cycle"


class Pdf:
    def __init__(self):
        self.objects = {}

    def add(self, n, body):
        self.objects[n] = body if isinstance(body, bytes) else body.encode("latin-1")

    def stream(self, n, data, extra="", compress=True):
        if compress:
            data = zlib.compress(data, 9)
            extra = "/Filter /FlateDecode " + extra
        head = "<< /Length %d %s>>\nstream\n" % (len(data), extra)
        self.add(n, head.encode("latin-1") + data + b"\nendstream")

    def bytes(self, trailer="/Root 1 0 R"):
        out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
        offsets = {}
        for n in sorted(self.objects):
            offsets[n] = len(out)
            out += b"%d 0 obj\n" % n + self.objects[n] + b"\nendobj\n"
        size = max(self.objects) + 1
        xref = len(out)
        out += b"xref\n0 %d\n" % size
        for n in range(size):
            if n in offsets:
                out += b"%010d 00000 n \n" % offsets[n]
            else:
                out += b"%010d %05d f \n" % (0, 65535 if n == 0 else 0)
        out += ("trailer\n<< /Size %d %s >>\nstartxref\n%d\n%%%%EOF\n" % (size, trailer, xref)).encode("latin-1")
        return bytes(out)


def compress_repeated(unit, total):
    """zlib of `unit` repeated to `total` bytes, without holding them."""
    c = zlib.compressobj(9)
    chunk = unit * (MIB // len(unit))
    parts, left = [], total
    while left >= len(chunk):
        parts.append(c.compress(chunk))
        left -= len(chunk)
    parts.append(c.compress(unit * (left // len(unit))))
    parts.append(c.flush())
    return b"".join(parts)


def lzw(data):
    """LZW with the early code-width switch, a clear code first and whenever
    the table is full, and the end code last."""
    out, acc, bits = bytearray(), 0, 0
    width = 9

    def emit(code):
        nonlocal acc, bits
        acc = (acc << width) | code
        bits += width
        while bits >= 8:
            bits -= 8
            out.append((acc >> bits) & 0xFF)
        acc &= (1 << bits) - 1

    def reset():
        return {bytes([i]): i for i in range(256)}

    table = reset()
    emit(256)
    w = b""
    for i in range(len(data)):
        c = data[i:i + 1]
        if w + c in table:
            w += c
            continue
        emit(table[w])
        table[w + c] = len(table) + 2
        w = c
        # Early change: the width grows one code before it is needed.
        if len(table) + 2 == (1 << width) - 1 + 1 and width < 12:
            width += 1
        if len(table) + 2 >= 4094:
            emit(256)
            table, width = reset(), 9
    if w:
        emit(table[w])
    emit(257)
    if bits:
        out.append((acc << (8 - bits)) & 0xFF)
    return bytes(out)


def one_page(content=b"", resources="<< >>", extra_objects=None, content_extra="", compress=True):
    """Catalog 1, pages 2, page 3, content 4; more objects from 10 on."""
    pdf = Pdf()
    pdf.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    pdf.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    pdf.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources %s /Contents 4 0 R >>" % resources)
    pdf.stream(4, content, content_extra, compress)
    for n, body in (extra_objects or {}).items():
        pdf.add(n, body)
    return pdf


def flate_stream_body(data, extra=""):
    z = zlib.compress(data, 9)
    return b"<< /Length %d /Filter /FlateDecode %s>>\nstream\n" % (len(z), extra.encode()) + z + b"\nendstream"


def raw_stream_body(z, extra=""):
    return b"<< /Length %d %s>>\nstream\n" % (len(z), extra.encode()) + z + b"\nendstream"


def q_q(total):
    pdf = one_page()
    pdf.add(4, raw_stream_body(compress_repeated(b"q Q\n", total), "/Filter /FlateDecode "))
    return pdf.bytes()


def lzw_q_q(total):
    pdf = one_page()
    pdf.add(4, raw_stream_body(lzw(b"q Q\n" * (total // 4)), "/Filter /LZWDecode "))
    return pdf.bytes()


def xref_stream(widths):
    """A file whose only cross-reference data is a stream with /W `widths`."""
    head = b"%PDF-1.7\n"
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [] /Count 0 >>"]
    out = bytearray(head)
    offsets = []
    for i, body in enumerate(objs, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref_at = len(out)
    rows = b"\x00\x00\x00\xff\xff" + b"".join(b"\x01" + o.to_bytes(4, "big") + b"\x00\x00" for o in offsets)
    rows += b"\x01" + xref_at.to_bytes(4, "big") + b"\x00\x00"
    z = zlib.compress(rows)
    out += (b"3 0 obj\n<< /Type /XRef /Size 4 /W [%s] /Root 1 0 R /Filter /FlateDecode /Length %d >>\nstream\n"
            % (widths.encode(), len(z))) + z + b"\nendstream\nendobj\n"
    out += b"startxref\n%d\n%%%%EOF\n" % xref_at
    return bytes(out)


def predictor(columns, colors, indirect=False):
    parms = "<< /Predictor 12 /Columns %s /Colors %d /BitsPerComponent 8 >>" % (columns, colors)
    extra = {}
    if indirect:
        extra[11] = parms
        parms = "11 0 R"
    pdf = one_page(b"BT ET\n", extra_objects=extra)
    # One PNG row of zeros; the row width alone decides.
    pdf.add(10, flate_stream_body(b"\x00" * 16, "/Type /XObject /Subtype /Image /Width 1 /Height 1 "
                                  "/ColorSpace /DeviceRGB /BitsPerComponent 8 /DecodeParms %s " % parms))
    return pdf.bytes()


def object_stream(decoded):
    """An object stream whose data decode to `decoded` bytes (one member and
    white space), beside an ordinary page."""
    pdf = one_page(b"BT ET\n")
    member = b"<< /Kind /Member >>"
    header = b"20 0 "
    first = len(header)
    # Member first, then padding: the padding is what expands.
    c = zlib.compressobj(9)
    data = c.compress(header + member)
    left = decoded - first - len(member)
    chunk = b" " * MIB
    while left >= MIB:
        data += c.compress(chunk)
        left -= MIB
    data += c.compress(b" " * left) + c.flush()
    pdf.add(10, raw_stream_body(data, "/Type /ObjStm /N 1 /First %d /Filter /FlateDecode " % first))
    return pdf.bytes()


def self_parented_page():
    pdf = Pdf()
    pdf.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    pdf.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    pdf.add(3, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>")
    pdf.stream(4, b"BT ET\n")
    return pdf.bytes()


def self_drawing_form():
    pdf = one_page(b"/Fm0 Do\n", "<< /XObject << /Fm0 10 0 R >> >>")
    pdf.add(10, flate_stream_body(b"/Fm0 Do\n", "/Type /XObject /Subtype /Form /BBox [0 0 10 10] "
                                  "/Resources << /XObject << /Fm0 10 0 R >> >> "))
    return pdf.bytes()


def nested_forms(count):
    """The page draws form 1, each form the next, `count` forms in all."""
    pdf = one_page(b"/F Do\n", "<< /XObject << /F 10 0 R >> >>")
    for i in range(count):
        n = 10 + i
        if i + 1 < count:
            body, res = b"/F Do\n", "/Resources << /XObject << /F %d 0 R >> >> " % (n + 1)
        else:
            body, res = b"0 0 1 1 re f\n", ""
        pdf.add(n, flate_stream_body(body, "/Type /XObject /Subtype /Form /BBox [0 0 10 10] " + res))
    return pdf.bytes()


def bfrange_fonts(fonts):
    """`fonts` fonts on one page sharing a ToUnicode map of one 0000-FFFF range."""
    cmap = (b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
            b"1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
            b"1 beginbfrange\n<0000> <FFFF> <0041>\nendbfrange\n"
            b"endcmap CMapName currentdict /CMap defineresource pop end end\n")
    names = " ".join("/F%d %d 0 R" % (i, 20 + i) for i in range(fonts))
    pdf = one_page(b"BT /F0 12 Tf (A) Tj ET\n", "<< /Font << %s >> >>" % names)
    pdf.add(10, flate_stream_body(cmap))
    for i in range(fonts):
        pdf.add(20 + i, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 10 0 R >>")
    return pdf.bytes()


def nested_q_with_icc(depth):
    """Content `depth` q deep beside a 2 MiB ICC profile stream (/N 3)."""
    content = b"q " * depth + b"0 0 1 1 re f " + b"Q " * depth + b"\n"
    pdf = one_page(content, "<< /ColorSpace << /CS0 [/ICCBased 10 0 R] >> >>")
    profile = bytes((i * 7919) % 251 for i in range(2 * MIB))
    pdf.add(10, flate_stream_body(profile, "/N 3 "))
    return pdf.bytes()


CASES = [
    ("w_1_9_1", lambda: xref_stream("1 9 1"), limit("xref_field_widths, offset 114")),
    ("w_1_4_2", lambda: xref_stream("1 4 2"), "pass"),
    ("columns_4194305_colors_4", lambda: predictor(4194305, 4), limit("max_predictor_row_bits, object 10 0")),
    ("columns_4194304_colors_4", lambda: predictor(4194304, 4), "pass"),
    ("indirect_decodeparms_columns_2p32", lambda: predictor(4294967296, 1, indirect=True),
     limit("max_predictor_row_bits, object 10 0")),
    ("objstm_over_allowance", lambda: object_stream(300 * MIB), limit("max_expanded_bytes, object 10 0")),
    ("objstm_within_allowance", lambda: object_stream(1 * MIB), "pass"),
    ("self_parented_page", self_parented_page, PAGE_CYCLE),
    ("self_drawing_form", self_drawing_form, FORM_CYCLE),
    ("forms_65_nested", lambda: nested_forms(65), limit("max_form_nesting, object 74 0")),
    ("forms_64_nested", lambda: nested_forms(64), "pass"),
    ("bfrange_82_fonts", lambda: bfrange_fonts(82), limit("max_expanded_bytes, CMaps to object 10 0")),
    ("bfrange_81_fonts", lambda: bfrange_fonts(81), "pass"),
    ("q_70_deep_icc_2mib", lambda: nested_q_with_icc(70), limit("max_expanded_bytes, page-1 saved graphics states")),
    ("q_60_deep_icc_2mib", lambda: nested_q_with_icc(60), "pass"),
    # LZW decodes too: under a 1 MiB ceiling (the encoder here is slow).
    ("lzw_q_Q_1536kib", lambda: lzw_q_q(1536 * 1024), limit("max_expanded_bytes, object 4 0"),
     ["--max-expanded-bytes", "1048576"]),
    ("lzw_q_Q_512kib", lambda: lzw_q_q(512 * 1024), "pass", ["--max-expanded-bytes", "1048576"]),
]
BIG_CASES = [
    ("q_Q_300mib", lambda: q_q(300 * MIB), limit("max_expanded_bytes, object 4 0")),
    ("q_Q_100mib", lambda: q_q(100 * MIB), "pass"),
]


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    out = argv[1]
    os.makedirs(out, exist_ok=True)
    cases = CASES + (BIG_CASES if "--big" in argv[2:] else [])
    with open(os.path.join(out, "cases.tsv"), "w") as listing:
        for name, make, expected, *args in cases:
            with open(os.path.join(out, name + ".pdf"), "wb") as f:
                f.write(make())
            listing.write("\t".join([name, expected] + (args[0] if args else [])) + "\n")


if __name__ == "__main__":
    main(sys.argv)
