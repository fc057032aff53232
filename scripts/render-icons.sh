#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Renders the icon's PNG sizes from res/icons/lintrel.svg (needs rsvg-convert,
# package librsvg2-bin). Run after changing the SVG, and commit the PNGs.
set -euo pipefail
cd "$(dirname "$0")/../res/icons"
for size in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" lintrel.svg -o "lintrel-$size.png"
done
