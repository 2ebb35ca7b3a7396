#!/usr/bin/env bash
# Draws the images a published site's search pages use, from the SVG files beside this
# script, into ../site. Run it by hand after changing a drawing and commit the results;
# the build and the tests only read the committed images.
# Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert (imagemagick).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
site=$here/../site
for tool in rsvg-convert convert; do
  command -v "$tool" >/dev/null || { echo "make-images: $tool is missing" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# jpeg NAME WIDTH HEIGHT: a photo-free drawing, so a high quality keeps text and edges clean.
jpeg() {
  rsvg-convert -w "$2" -h "$3" "$here/$1.svg" -o "$work/$1.png"
  convert "$work/$1.png" -background white -alpha remove -alpha off -strip \
    -sampling-factor 4:4:4 -quality 92 "$site/$1.jpg"
}

# gif NAME: GIF has only on/off transparency, so edge pixels are blended on white and
# everything the drawing does not touch stays transparent.
gif() {
  local out=$site/program/search/win32/$1.gif
  mkdir -p "$(dirname "$out")"
  rsvg-convert "$here/$1.svg" -o "$work/$1.png"
  convert "$work/$1.png" -background white -alpha remove -alpha off "$work/$1-flat.png"
  convert "$work/$1.png" -alpha extract -threshold 8% "$work/$1-mask.png"
  convert "$work/$1-flat.png" "$work/$1-mask.png" -alpha off -compose CopyOpacity -composite \
    -strip "$out"
}

jpeg sbanner 720 192   # shown at 360x96: sharp on high-density screens
jpeg search 140 36
jpeg prev 176 36
jpeg next 150 36
gif hit1
gif hit2
ls -l "$site"/*.jpg "$site"/program/search/win32/*.gif
