#!/usr/bin/env bash
# The shading pages (ShadingType 1 to 7 from ps2pdf, Writer gradients)
# merged into one PDF and timed by compare_render.sh beside pdftoppm and
# mutool.
#   bench/pdf-engine/compare_shading.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: compare_shading.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
qpdf --empty --pages "$here"/../../tests/fixtures/pdf-shading/*.pdf -- "$tmp/shading.pdf"
"$here/compare_render.sh" "$build" "$tmp/shading.pdf"
