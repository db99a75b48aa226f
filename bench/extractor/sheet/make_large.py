#!/usr/bin/env python3
# Writes the large workbooks of compare_sheet.sh into the directory given:
# large.xlsx, a 100,000-row sheet of five columns (a shared string, an
# inline string, an integer, a fraction, a date), written directly as
# SpreadsheetML; and large.xls, its first 60,000 rows converted by
# LibreOffice (an XLS sheet holds at most 65,536 rows), when soffice exists.
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
NS = ('xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
      'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"')


def workbook(path, rows):
    parts = []
    for r in range(1, rows + 1):
        parts.append(f'<row r="{r}"><c r="A{r}" t="s"><v>{r % 1000}</v></c>'
                     f'<c r="B{r}" t="inlineStr"><is><t>item {r}</t></is></c><c r="C{r}"><v>{r}</v></c>'
                     f'<c r="D{r}"><v>{r}.25</v></c><c r="E{r}" s="1"><v>{40000 + r % 5000}</v></c></row>')
    sheet = f'<?xml version="1.0"?><worksheet {NS}><sheetData>' + "".join(parts) + "</sheetData></worksheet>"
    strings = f'<?xml version="1.0"?><sst {NS}>' + "".join(f"<si><t>category {i}</t></si>" for i in range(1000)) + "</sst>"
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/>'
                   '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
                   '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
                   '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
                   '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
                   '</Types>')
        z.writestr("_rels/.rels", '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   f'<Relationship Id="rId1" Type="{rel}officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml", f'<?xml version="1.0"?><workbook {NS}><sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels",
                   '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   f'<Relationship Id="rId1" Type="{rel}worksheet" Target="worksheets/sheet1.xml"/>'
                   f'<Relationship Id="rId2" Type="{rel}sharedStrings" Target="sharedStrings.xml"/>'
                   f'<Relationship Id="rId3" Type="{rel}styles" Target="styles.xml"/></Relationships>')
        z.writestr("xl/styles.xml", f'<?xml version="1.0"?><styleSheet {NS}><cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="14" applyNumberFormat="1"/></cellXfs></styleSheet>')
        z.writestr("xl/sharedStrings.xml", strings)
        z.writestr("xl/worksheets/sheet1.xml", sheet)


workbook(os.path.join(out, "large.xlsx"), 100000)
if shutil.which("soffice"):
    work = tempfile.mkdtemp()
    workbook(os.path.join(work, "large.xlsx"), 60000)
    subprocess.run(["soffice", "--headless", "--calc", "--convert-to", "xls:MS Excel 97", "--outdir", os.path.join(work, "out"),
                    os.path.join(work, "large.xlsx")], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shutil.copy(os.path.join(work, "out", "large.xls"), os.path.join(out, "large.xls"))
    shutil.rmtree(work)
