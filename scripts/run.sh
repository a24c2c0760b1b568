#!/usr/bin/env bash
# Runs Pelnor Desktop.
#
#   scripts/run.sh            against the bundled demo service: a local HTTPS
#                             stand-in for the service in a private network
#                             namespace, so the whole road works offline
#   scripts/run.sh --service  against the configured service (needs the internet)
#
# On a machine without a display the demo runs on a virtual display and saves
# a screenshot every few seconds under build/demo-screens/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${PELNOR_BUILD_DIR:-$root/build}"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target pelnor -j"$(nproc)"
exe="$build/shell/src/pelnor"

if [ "${1:-}" = "--service" ]; then
  exec "$exe"
fi

if [ -n "${DISPLAY:-}" ]; then
  export KEEP_DISPLAY=1
fi
exec "$root/scripts/hermetic.sh" "$root/scripts/demo.sh" "$exe" "$build/demo-screens"
