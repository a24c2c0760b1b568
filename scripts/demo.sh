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

"$exe" &
app=$!
if [ "${KEEP_DISPLAY:-}" != 1 ]; then
  mkdir -p "$screens"
  echo "No display: running on a virtual one; screenshots in $screens/"
  n=0
  while kill -0 "$app" 2>/dev/null; do
    sleep 2
    n=$((n + 1))
    import -window root "$screens/$(printf %03d $n).png" 2>/dev/null || true
    [ "$n" -ge 300 ] && { kill "$app"; break; }
  done
fi
wait "$app"
