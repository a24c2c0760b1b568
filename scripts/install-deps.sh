#!/usr/bin/env bash
# Installs every Debian and npm package that building, running and testing need.
set -euo pipefail
cd "$(dirname "$0")/.."

debian_packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libsoup-3.0-dev
  libcurl4-openssl-dev libsodium-dev libbrotli-dev nlohmann-json3-dev libasio-dev libidn2-dev
  libarchive-dev minisign desktop-file-utils appstream
  libdbusmenu-glib-dev dbus dbus-x11 glib-networking gsettings-desktop-schemas
  xvfb xauth xdotool x11-utils imagemagick librsvg2-bin libpng-dev
  chromium
  openssl iproute2 util-linux python3 python3-gi gir1.2-gtk-3.0 fonts-dejavu-core
)

missing=()
for p in "${debian_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
if ((${#missing[@]})); then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

if ! command -v npm >/dev/null; then
  DEBIAN_FRONTEND=noninteractive ${SUDO:-} apt-get install -y --no-install-recommends nodejs npm
fi

if [ -f web/package-lock.json ]; then
  if [ ! -d web/node_modules ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
    (cd web && npm ci --no-audit --no-fund)
  fi
fi
