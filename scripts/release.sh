#!/usr/bin/env bash
# release.sh: makes a signed update package of an installed tree and writes
# its entry into the release manifest.
#
#   scripts/release.sh --prefix P --secret-key KEY --base-url URL --out DIR
#                      [--notes TEXT] [--platform KEY] [--date RFC3339]
#
#   --prefix P        an installed tree (cmake --install build --prefix P); its
#                     current version is the one released
#   --secret-key KEY  a minisign secret key file (minisign -G); minisign asks
#                     for its password when it has one. The repository holds
#                     no secret key.
#   --base-url URL    the https address the package will be published under
#   --out DIR         receives pelnor-<version>-<platform>.tar.gz, its .minisig
#                     and latest.json (the entry of this platform is replaced,
#                     other platforms' entries of the same version are kept)
#   --platform KEY    default linux-$(uname -m), e.g. linux-x86_64
#
# The package is a gzip-compressed tar of lib/pelnor/versions/<version>/
# (entries relative to it). The signature's trusted comment names the
# package's file name, version included, which the updater checks, so a
# package cannot be passed off as another version.
set -euo pipefail

die() { echo "release.sh: $*" >&2; exit 2; }

prefix="" key="" base_url="" out="" notes="" platform="linux-$(uname -m)" date=""
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) prefix=$2; shift 2 ;;
    --secret-key) key=$2; shift 2 ;;
    --base-url) base_url=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    --platform) platform=$2; shift 2 ;;
    --date) date=$2; shift 2 ;;
    *) die "unknown argument $1 (see the comment at the top)" ;;
  esac
done
[ -n "$prefix" ] && [ -n "$key" ] && [ -n "$base_url" ] && [ -n "$out" ] || die "--prefix, --secret-key, --base-url and --out are required"
case "$base_url" in https://*) ;; *) die "--base-url must be https" ;; esac
command -v minisign >/dev/null || die "minisign is missing (scripts/install-deps.sh installs it)"

lib="$prefix/lib/pelnor"
link=$(readlink "$lib/current") || die "$prefix is not an installed tree (no lib/pelnor/current)"
version=${link#versions/}
[ "$link" = "versions/$version" ] && [ -x "$lib/versions/$version/pelnor" ] || die "lib/pelnor/current does not name an installed version"
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+([-+][0-9A-Za-z.+-]*)?$ ]] || die "version $version is not a semantic version"
[[ "$platform" =~ ^[a-z0-9_-]+$ ]] || die "bad platform key $platform"

mkdir -p "$out"
name="pelnor-$version-$platform.tar.gz"
tar -C "$lib/versions/$version" --sort=name --owner=0 --group=0 --numeric-owner \
    --mtime=@0 --format=gnu -czf "$out/$name" .
minisign -S -s "$key" -m "$out/$name" -x "$out/$name.minisig" \
  -t "$(printf 'timestamp:%s\tfile:%s' "$(date +%s)" "$name")" >/dev/null

[ -n "$date" ] || date=$(date -u +%Y-%m-%dT%H:%M:%SZ)
python3 - "$out/latest.json" "$version" "$notes" "$date" "$platform" "${base_url%/}/$name" "$out/$name.minisig" <<'PY'
import base64, json, os, sys
manifest, version, notes, date, platform, url, sig = sys.argv[1:]
data = {}
if os.path.exists(manifest):
    with open(manifest, encoding="utf-8") as f:
        data = json.load(f)
if data.get("version") != version:
    data = {"version": version, "platforms": {}}
data["notes"] = notes
data["pub_date"] = date
with open(sig, "rb") as f:
    signature = base64.b64encode(f.read()).decode()
data.setdefault("platforms", {})[platform] = {"signature": signature, "url": url}
tmp = manifest + ".tmp"
with open(tmp, "w", encoding="utf-8") as f:
    json.dump(data, f, ensure_ascii=False, indent=2)
    f.write("\n")
os.replace(tmp, manifest)
PY
echo "$out/$name"
