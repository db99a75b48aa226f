#!/usr/bin/env python3
"""Writes PDFs of the fax, JBIG2 and JPEG 2000 image fixtures and compares
what pdfinspect decodes from them with `pdfimages -png` (images_compare.py):

    tools/pdfinspect/codec_pdfs.py [--pdfinspect PATH] [--keep DIR]

The PDFs: the drawing's Group 4 and Group 3 (Fax) strips that ImageMagick
wrote as TIFF, each in an image with its /DecodeParms (ImageMagick's own PDF
coder is often disabled by its security policy), img2pdf of the Group 4
TIFF, img2pdf of the opj_compress JP2 and
J2K RGB files, the palette JP2 in an image without /ColorSpace, and
../shared/testdata/pdf/pdfminer/contrib__pdf-with-jbig2.pdf as it is and with
its globals named from a /DecodeParms array. Left out because pdfimages
(poppler 22.12) is no oracle for them, and checked by the unit tests against
their sources instead: the 4:2:0 codestream (poppler draws it white) and the
JBIG2 MMR page (poppler misreads the segment after its region). Exits with images_compare.py's
status (0 when every image equals its pdfimages counterpart).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
FIXTURES = os.path.join(ROOT, 'tests', 'fixtures', 'pdf-engine', 'images')
sys.path.insert(0, os.path.dirname(FIXTURES))
import make_fixtures as engine_fixtures  # noqa: E402  the engine fixtures' PDF writer
PDFMINER_JBIG2 = os.path.join(ROOT, '..', 'shared', 'testdata', 'pdf', 'pdfminer', 'contrib__pdf-with-jbig2.pdf')


def image_pdf(path, width, height, image_dict, data, extra_objects=()):
    """A one-page PDF drawing one image XObject (object 5) over the page.
    image_dict holds the entries besides /Type, /Subtype, /Width, /Height and
    /Length; extra_objects are the bodies of objects 6, 7, ..."""
    content = b'q %d 0 0 %d 0 0 cm /Im Do Q' % (width, height)
    objs = [b'<< /Type /Catalog /Pages 2 0 R >>',
            b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
            b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Resources << /XObject << /Im 5 0 R >> >> '
            b'/Contents 4 0 R >>' % (width, height),
            engine_fixtures.stream(b'', content),
            engine_fixtures.stream(b'/Type /XObject /Subtype /Image /Width %d /Height %d %s' % (width, height, image_dict),
                                   data), *extra_objects]
    with open(path, 'wb') as f:
        f.write(engine_fixtures.pdf(list(enumerate(objs, 1)), header=b'%PDF-1.5\n'))


def fixture(name):
    with open(os.path.join(FIXTURES, name), 'rb') as f:
        return f.read()


def make_pdfs(out):
    run = lambda *cmd: subprocess.run(cmd, check=True, capture_output=True)
    drawing = os.path.join(FIXTURES, 'ccitt_expected.pbm')
    fax = b'/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms '
    image_pdf(os.path.join(out, 'ccitt_g4.pdf'), 320, 120, fax + b'<< /K -1 /Columns 320 /Rows 120 >>',
              fixture('ccitt_g4.bin'))
    image_pdf(os.path.join(out, 'ccitt_g3.pdf'), 320, 120,
              fax + b'<< /K 0 /Columns 320 /Rows 120 /EndOfLine true /EncodedByteAlign true >>',
              fixture('ccitt_g3.bin'))
    tif = os.path.join(out, 'g4.tif')
    run('convert', drawing, '-compress', 'Group4', tif)
    run('img2pdf', tif, '-o', os.path.join(out, 'img2pdf_g4.pdf'))
    os.remove(tif)
    # img2pdf refuses images with alpha; the RGBA file is covered by the unit tests.
    for name in ('jpx_rgb.jp2', 'jpx_rgb.j2k'):
        run('img2pdf', os.path.join(FIXTURES, name), '-o', os.path.join(out, 'img2pdf_%s.pdf' % name))
    image_pdf(os.path.join(out, 'jpx_palette.pdf'), 16, 8, b'/BitsPerComponent 8 /Filter /JPXDecode',
              fixture('jpx_palette.jp2'))
    if os.path.exists(PDFMINER_JBIG2):
        shutil.copy(PDFMINER_JBIG2, os.path.join(out, 'pdfminer_jbig2.pdf'))
        globals_ = fixture('jbig2_pdfminer_globals.bin')
        image_pdf(os.path.join(out, 'jbig2_globals_in_array.pdf'), 3296, 2551,
                  b'/ImageMask true /BitsPerComponent 1 /Filter [/JBIG2Decode] '
                  b'/DecodeParms [<< /JBIG2Globals 6 0 R >>]',
                  fixture('jbig2_pdfminer.bin'),
                  [engine_fixtures.stream(b'', globals_)])
    else:
        print('skipping the pdfminer JBIG2 file: %s is absent' % PDFMINER_JBIG2)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--pdfinspect', default=os.path.join(ROOT, 'build', 'tools', 'pdfinspect', 'pdfinspect'))
    ap.add_argument('--keep', help='write the PDFs here and keep them')
    args = ap.parse_args()
    for tool in ('convert', 'img2pdf', 'pdfimages', 'compare'):
        if shutil.which(tool) is None:
            print('%s is not installed; skipping' % tool)
            return 0
    out = args.keep or tempfile.mkdtemp()
    os.makedirs(out, exist_ok=True)
    try:
        make_pdfs(out)
        return subprocess.run([sys.executable, os.path.join(HERE, 'images_compare.py'), '--pdfinspect',
                               args.pdfinspect, out]).returncode
    finally:
        if not args.keep:
            shutil.rmtree(out)


if __name__ == '__main__':
    sys.exit(main())
