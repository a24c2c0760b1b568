#!/usr/bin/env bash
# Renders the pages' pictures from the SVG drawings in src/ and the favicon
# in ../public/. The outputs are committed: the build uses them as they are.
# Needs rsvg-convert (librsvg2-bin), ImageMagick's convert and python3.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# No time stamps or other metadata, so a re-run gives the same bytes.
strip=(-strip -define png:exclude-chunks=date,time)

png32() {  # svg size out: 8-bit RGBA PNG
  rsvg-convert -w "$2" -h "$2" "$1" -o "$tmp/render.png"
  convert "$tmp/render.png" "${strip[@]}" "PNG32:$3"
}

png32 src/robot-head.svg 768 robot-head.png
png32 src/home.svg 512 home.png
png32 src/refresh.svg 100 refresh.png
png32 src/robot-head.svg 256 notification-icon.png

# Favicon: the notification icon at 16, 32 and 48 pixels, 32 bits a pixel.
convert notification-icon.png \
  \( -clone 0 -resize 16x16 \) \( -clone 0 -resize 32x32 \) \( -clone 0 -resize 48x48 \) \
  -delete 0 -alpha on -strip ../public/favicon.ico

# Loading animation: 30 frames of 100 ms, the glow's opacity following one
# cosine period (1.0 down to 0.45 and back). GIF keeps only on/off
# transparency, so soft edges are blended onto a dark matte close to the
# disc's rim and the alpha is cut at one half. The outline is the same in
# every frame, so frames after the first leave unchanged pixels transparent
# (kept from the frame before); one palette for all frames, without dither,
# keeps unchanged pixels truly unchanged.
frames=()
for i in $(seq 0 29); do
  glow=$(awk -v i="$i" 'BEGIN { printf "%.3f", 0.725 + 0.275 * cos(2 * 3.14159265358979 * i / 30) }')
  sed "s/id=\"pulse\" opacity=\"1\"/id=\"pulse\" opacity=\"$glow\"/" src/robot-head.svg > "$tmp/frame.svg"
  grep -q "id=\"pulse\" opacity=\"$glow\"" "$tmp/frame.svg"
  rsvg-convert -w 387 -h 387 "$tmp/frame.svg" -o "$tmp/render.png"
  f=$(printf '%s/frame-%02d.png' "$tmp" "$i")
  convert "$tmp/render.png" -background '#151a24' -alpha remove -alpha off \
    \( "$tmp/render.png" -alpha extract -threshold 50% \) \
    -compose CopyOpacity -composite "$f"
  frames+=("$f")
done
convert -delay 10 -loop 0 -dispose None "${frames[@]}" +dither +remap \
  -layers OptimizeTransparency -strip "$tmp/anim.gif"
python3 gif_local_palettes.py "$tmp/anim.gif"
cp "$tmp/anim.gif" robot-head-loading.gif
