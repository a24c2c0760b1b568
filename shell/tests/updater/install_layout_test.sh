#!/usr/bin/env bash
# cmake --install lays the application out as the updater expects it, with a
# valid desktop entry, AppStream metainfo and hicolor icons.
# Usage: install_layout_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/pelnor-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
# Twice: a second install over the first replaces the links in place.
cmake --install "$build" --prefix "$prefix" >/dev/null

[ "$(readlink "$prefix/lib/pelnor/current")" = "versions/$version" ] || fail "current does not name versions/$version"
[ "$(readlink "$prefix/bin/pelnor")" = "../lib/pelnor/current/pelnor" ] || fail "bin/pelnor is not the launcher link"
[ -x "$prefix/lib/pelnor/versions/$version/pelnor" ] || fail "no executable in versions/$version"
[ "$(readlink -f "$prefix/bin/pelnor")" = "$(readlink -f "$prefix/lib/pelnor/versions/$version/pelnor")" ] || fail "the launcher does not reach the executable"
leftovers=$(find "$prefix" -name '.*-install')
[ -z "$leftovers" ] || fail "install left $leftovers"

entry="$prefix/share/applications/com.pelnor.desktop.desktop"
desktop-file-validate "$entry" || fail "desktop entry does not validate"
grep -qx "Exec=$prefix/bin/pelnor" "$entry" || fail "Exec is not the launcher"
grep -qx "Name\[ru\]=Pelnor" "$entry" || fail "no Russian name"
grep -qx "Icon=com.pelnor.desktop" "$entry" || fail "no icon"
grep -qx "StartupWMClass=Pelnor" "$entry" || fail "no StartupWMClass"
appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/com.pelnor.desktop.metainfo.xml" >/dev/null \
  || appstreamcli validate --no-net "$prefix/share/metainfo/com.pelnor.desktop.metainfo.xml" || fail "metainfo does not validate"
grep -q "<release version=\"$version\"" "$prefix/share/metainfo/com.pelnor.desktop.metainfo.xml" || fail "metainfo names another release"
for icon in 32x32/apps/com.pelnor.desktop.png 128x128/apps/com.pelnor.desktop.png \
            256x256/apps/com.pelnor.desktop.png scalable/apps/com.pelnor.desktop.svg; do
  [ -s "$prefix/share/icons/hicolor/$icon" ] || fail "missing icon $icon"
done
[ "$(identify -format %wx%h "$prefix/share/icons/hicolor/256x256/apps/com.pelnor.desktop.png")" = 256x256 ] || fail "256x256 icon has another size"
echo "installed layout ok"
