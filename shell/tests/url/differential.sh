#!/usr/bin/env bash
# Development aid, not a test: our URL parser beside Node's built-in WHATWG URL
# on the same inputs. Node is an oracle only where it follows the standard (it
# leaves out CheckBidi, for one), so each difference needs a look, not a fix.
# differential.sh [generated inputs, default 2000] [urltestdata.json]; SHOW=n lists
# the first n differences (40).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src="$(cd "$here/../../src" && pwd)"
out="${TMPDIR:-/tmp}/url-differential-$(id -u)"
mkdir -p "$out"
g++ -std=c++23 -O1 -I"$src" "$here/differential_parse.cpp" "$src"/wsh/url/*.cpp \
  $(pkg-config --cflags --libs libidn2) -o "$out/parse"
testdata="${2:-$here/data/urltestdata.json}"
exec node "$here/differential.mjs" "$out/parse" "${1:-2000}" ${testdata:+"$testdata"}
