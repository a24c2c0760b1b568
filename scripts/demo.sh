#!/usr/bin/env bash
# Inside scripts/hermetic.sh: the demo service on https://pelnor.ru/ and the
# application against it. Ends when the application ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exe=$1 screens=$2

ready=$(mktemp)
rm -f "$ready"
python3 "$root/shell/tests/support/fake_service.py" --port 443 --ready-file "$ready" &
service=$!
trap 'kill $service 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$ready" ] && break; sleep 0.1; done
[ -s "$ready" ] || { echo "demo service did not start" >&2; exit 1; }
echo "Demo service: https://pelnor.ru/ (local, in a private network namespace)"

# The main window, once shown: its id, then x, y, width and height.
main_window() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$app" 2>/dev/null); do
    # (A window may be gone meanwhile.)
    eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
    if [ "${WIDTH:-}" = 1040 ] && [ "${HEIGHT:-}" = 680 ]; then
      echo "$w $X $Y $WIDTH $HEIGHT"
      return 0
    fi
  done
  return 1
}

# Waits up to 30 s for the pixel (x, y) of window $1 to be white ($4 "white")
# or to be drawn over ($4 "covered": no longer white).
wait_pixel() {
  local white
  for _ in $(seq 60); do
    white=no
    import -window "$1" -crop "1x1+$2+$3" -depth 8 txt:- 2>/dev/null | grep -qi "#FFFFFF" && white=yes
    if [ "$4" = white ] && [ "$white" = yes ]; then return 0; fi
    if [ "$4" = covered ] && [ "$white" = no ]; then return 0; fi
    sleep 0.5
  done
  echo "the demo's screenshot: window $1 is not $4 at ($2, $3)" >&2
  return 1
}

# Nobody clicks on a virtual display: the demo presses the control capsule's
# trigger itself (12 points from the corner, 24 in from the control webview's
# right edge, 20 up from its bottom) and saves the main window with the
# capsule open as main-window.png.
show_capsule() {
  local found="" wid x y w h
  for _ in $(seq 120); do
    found=$(main_window) && break
    sleep 0.5
  done
  [ -n "$found" ] || { echo "the main window did not show" >&2; return 0; }
  read -r wid x y w h <<<"$found"
  # The service's white page drawn, then the capsule grown to its 120 points.
  wait_pixel "$wid" 5 5 white || return 0
  wait_pixel "$wid" $((w - 12 - 24)) $((h - 12 - 116)) white || return 0
  xdotool mousemove --sync $((x + w - 12 - 24)) $((y + h - 12 - 20)) click 1
  wait_pixel "$wid" $((w - 12 - 24)) $((h - 12 - 116)) covered || return 0
  # Grown and faded in (260 ms, and frames come late on a busy machine).
  sleep 1.5
  import -window "$wid" "$screens/main-window.png" 2>/dev/null &&
    echo "The main window with the capsule open: $screens/main-window.png"
}

"$exe" &
app=$!
if [ "${KEEP_DISPLAY:-}" != 1 ]; then
  mkdir -p "$screens"
  echo "No display: running on a virtual one; screenshots in $screens/"
  show_capsule
  n=0
  while kill -0 "$app" 2>/dev/null; do
    sleep 2
    n=$((n + 1))
    import -window root "$screens/$(printf %03d $n).png" 2>/dev/null || true
    [ "$n" -ge 300 ] && { kill "$app"; break; }
  done
fi
wait "$app"
