#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test inside
# a private network namespace with its own display, D-Bus session and profile.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${PELNOR_BUILD_DIR:-$root/build}"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja
cmake --build "$build" -j"$(nproc)"
exec "$root/scripts/hermetic.sh" ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600 "$@"
