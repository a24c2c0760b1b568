#!/usr/bin/env bash
# Renders the application's icons from icon.svg. The outputs are committed:
# the build decodes 32x32.png into the default window icon and packaging
# takes the rest. Needs rsvg-convert (librsvg2-bin), ImageMagick's convert
# and python3.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Every size is rendered from the drawing itself rather than scaled down
# from a large one, so small sizes stay sharp. No time stamps or other
# metadata, so a re-run gives the same bytes.
for s in 16 24 32 48 64 128 256 512; do
  rsvg-convert -w "$s" -h "$s" icon.svg -o "$tmp/render.png"
  convert "$tmp/render.png" -strip -define png:exclude-chunks=date,time "PNG32:$tmp/$s.png"
done

cp "$tmp/32.png" 32x32.png
cp "$tmp/128.png" 128x128.png
cp "$tmp/256.png" 128x128@2x.png

convert "$tmp/16.png" "$tmp/24.png" "$tmp/32.png" "$tmp/48.png" "$tmp/64.png" \
  "$tmp/128.png" "$tmp/256.png" -strip icon.ico

python3 make_icns.py icon.icns \
  "icp4=$tmp/16.png" "icp5=$tmp/32.png" "icp6=$tmp/64.png" \
  "ic07=$tmp/128.png" "ic08=$tmp/256.png" "ic09=$tmp/512.png" \
  "ic11=$tmp/32.png" "ic12=$tmp/64.png" "ic13=$tmp/256.png" "ic14=$tmp/512.png"
