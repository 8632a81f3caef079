#!/bin/sh
# Renders the PNG sizes of the application icon from tabletmap.svg with
# rsvg-convert (Debian: librsvg2-bin). The PNGs are committed; run this again
# after changing the SVG.
set -eu
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256; do
  mkdir -p "${size}x${size}"
  rsvg-convert --width "$size" --height "$size" --format png \
    --output "${size}x${size}/tabletmap.png" tabletmap.svg
done
