#!/usr/bin/env bash
# Draws the program's PNG icons at the hicolor sizes from zorfile.svg. The PNGs are kept in the
# repository, so building needs no SVG renderer; run this again when the drawing changes.
set -euo pipefail
cd "$(dirname "$0")"
command -v rsvg-convert >/dev/null || { echo "rsvg-convert is missing (apt install librsvg2-bin)" >&2; exit 1; }
mkdir -p icons
for size in 16 22 24 32 48 64 128 256 512; do
  rsvg-convert -w "$size" -h "$size" zorfile.svg -o "icons/zorfile-$size.png"
done
