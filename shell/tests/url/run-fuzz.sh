#!/usr/bin/env bash
# Builds the URL parser's libFuzzer target with clang (ASan + UBSan) and runs it
# for a bounded time: run-fuzz.sh [seconds, default 60]; --build-only just builds.
set -euo pipefail
seconds="${1:-60}"
here="$(cd "$(dirname "$0")" && pwd)"
src="$(cd "$here/../../src" && pwd)"
out="${URL_FUZZ_DIR:-${TMPDIR:-/tmp}/url-fuzz-$(id -u)}"
mkdir -p "$out/corpus"

sources=("$here/fuzz_url.cpp" "$here/clang_compat/expected" "$src"/wsh/url/*.cpp "$src"/wsh/url/*.hpp "$0")
stale=1
if [ -x "$out/url_fuzz" ]; then
  stale=0
  for f in "${sources[@]}"; do
    if [ "$f" -nt "$out/url_fuzz" ]; then stale=1; fi
  done
fi
if [ "$stale" = 1 ]; then
  clang++ -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$here/clang_compat" -I"$src" \
    "$here/fuzz_url.cpp" "$src"/wsh/url/*.cpp \
    $(pkg-config --cflags --libs libidn2) -o "$out/url_fuzz"
fi

if [ "$seconds" = "--build-only" ]; then
  echo "$out/url_fuzz"
  exit 0
fi
case "$seconds" in '' | *[!0-9]* | 0) echo "usage: $0 [seconds > 0 | --build-only]" >&2; exit 2 ;; esac

# A few seeds so the run starts from every state rather than from nothing.
seeds=(
  "https://u:p@H.test:8443/a/./b/../c?q='x'#f" "http://[::ffff:1.2.3.4]:80/" "http://0x7f.1/"
  "file:///C|/x/../y" "file://localhost/x" "sc://h%41/p?q#f" "mailto:a@b.c" "about:blank#x"
  "https://b$(printf '\xc3\xbc')cher.de/" "http://xn--bcher-kva.de/" "//h/p" "../a?b#c" "\\\\h\\p"
  "http://a@b@c:1/" "web+x:/.//p" "http://1.2.3.4.5/" "http://[1::2::3]/"
  "https://$(printf '\xc3\xa9')%41.ru/" "https://a$(printf '\xe2\x80\x8b').b/"
)
i=0
for s in "${seeds[@]}"; do
  printf '%s' "$s" >"$out/corpus/seed$i"
  i=$((i + 1))
done

"$out/url_fuzz" -max_total_time="$seconds" -max_len=2048 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$out/" "$out/corpus" 2>"$out/fuzz.log" || {
  tail -n 60 "$out/fuzz.log" >&2
  exit 1
}
grep -E 'stat::number_of_executed_units|stat::average_exec_per_sec' "$out/fuzz.log"
