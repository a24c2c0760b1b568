#!/usr/bin/env bash
# hermetic.sh CMD [ARGS...]: runs CMD in a sealed test environment and exits
# with CMD's exit code.
#
# Inside: private network and mount namespaces (loopback, plus one veth
# address nothing is routed to, so that resolvers using AI_ADDRCONFIG still
# answer); a hosts file mapping the service's names to 127.0.0.1; a fresh test
# CA trusted system-wide ($PELNOR_TEST_CA_DIR holds ca.crt, ca.key, server.crt,
# server.key); a throwaway HOME and XDG_* directories; Xvfb with $DISPLAY set
# (skipped with NO_X=1; KEEP_DISPLAY=1 keeps the caller's local $DISPLAY and
# $XAUTHORITY instead); a private D-Bus session. Proxy variables are cleared:
# nothing outside is reachable anyway.
#
# HERMETIC_TIMEOUT=SECONDS bounds CMD as well (default: no bound besides CMD's own).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
self="$here/$(basename "${BASH_SOURCE[0]}")"
root=$(cd "$here/.." && pwd)

hosts_names=(pelnor.ru www.pelnor.ru id.pelnor.ru static.pelnor.ru evilpelnor.ru
             vk.com id.vk.com oauth.vk.com accounts.google.com mc.yandex.ru
             other.test releases.pelnor.ru localhost)

die() { echo "hermetic.sh: $*" >&2; exit 125; }

# Ends what the run left behind: every process in this network namespace but
# this shell, unshare (its parent, which lives in the namespace too) and the
# pid given, if any.
sweep() {
  local keep=${1:-} me net pids=() p
  me=$(readlink /proc/$$/ns/net)
  for p in /proc/[0-9]*; do
    p=${p#/proc/}
    [ "$p" = $$ ] || [ "$p" = "$PPID" ] || [ "$p" = "$keep" ] && continue
    net=$(readlink "/proc/$p/ns/net" 2>/dev/null) || continue
    [ "$net" = "$me" ] && pids+=("$p")
  done
  ((${#pids[@]})) || return 0
  kill -TERM "${pids[@]}" 2>/dev/null || true
  for _ in $(seq 30); do
    local alive=()
    for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && alive+=("$p"); done
    ((${#alive[@]})) || return 0
    pids=("${alive[@]}")
    sleep 0.1
  done
  kill -KILL "${pids[@]}" 2>/dev/null || true
}

cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  if [ -n "${child:-}" ]; then kill -TERM "$child" 2>/dev/null || true; fi
  # X clients first, so that none sees its display vanish.
  sweep "${xvfb_pid:-}"
  if [ -n "${xvfb_pid:-}" ]; then
    kill -TERM "$xvfb_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$xvfb_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$xvfb_pid" 2>/dev/null || true
  fi
  exit "$rc"
}

# Stage 2, inside the namespaces: set up, run CMD, clean up.
inside() {
  local tmp=$1; shift
  echo $$ >"$tmp/inner.pid"

  ip link set lo up
  ip link add nsa type veth peer name nsb
  ip addr add 198.18.0.1/32 dev nsa
  ip link set nsa up
  ip link set nsb up
  # A default route into the veth pair (both ends are in here, so nothing
  # leaves): without one GLib's network monitor, and with it WebKit's
  # navigator.onLine, reports the machine offline.
  ip route add default dev nsa

  {
    for n in "${hosts_names[@]}"; do printf '127.0.0.1 %s\n' "$n"; done
  } >"$tmp/hosts"
  mount --bind "$tmp/hosts" /etc/hosts
  # Names outside the hosts file fail at once: no resolver is listening here.
  printf 'nameserver 127.0.0.1\noptions attempts:1 timeout:1\n' >"$tmp/resolv.conf"
  mount --bind "$tmp/resolv.conf" /etc/resolv.conf

  cat /etc/ssl/certs/ca-certificates.crt "$tmp/ca/ca.crt" >"$tmp/ca-certificates.crt"
  mount --bind "$tmp/ca-certificates.crt" /etc/ssl/certs/ca-certificates.crt

  # The caller's display is reached through its socket file in /tmp/.X11-unix
  # only: abstract sockets and TCP stay in the outer network namespace.
  local keep_display="" keep_xauth=""
  if [ "${KEEP_DISPLAY:-}" = 1 ]; then
    keep_display=${DISPLAY:-} keep_xauth=${XAUTHORITY:-$HOME/.Xauthority}
  fi

  export PELNOR_TEST_CA_DIR="$tmp/ca"
  export PELNOR_HERMETIC=1
  export HOME="$tmp/home"
  export XDG_DATA_HOME="$tmp/home/.local/share"
  export XDG_CONFIG_HOME="$tmp/home/.config"
  export XDG_CACHE_HOME="$tmp/home/.cache"
  export XDG_RUNTIME_DIR="$tmp/runtime"
  mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
  chmod 0700 "$HOME" "$XDG_RUNTIME_DIR"
  unset http_proxy https_proxy ftp_proxy all_proxy no_proxy \
        HTTP_PROXY HTTPS_PROXY FTP_PROXY ALL_PROXY NO_PROXY \
        DISPLAY WAYLAND_DISPLAY XAUTHORITY SESSION_MANAGER DBUS_SESSION_BUS_ADDRESS

  xvfb_pid="" child=""
  trap cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM

  if [ -n "$keep_display" ]; then
    export DISPLAY="$keep_display"
    if [ -e "$keep_xauth" ]; then export XAUTHORITY="$keep_xauth"; fi
  elif [ "${NO_X:-}" != 1 ]; then
    # -displayfd lets Xvfb pick a display that no other server (in this or
    # another hermetic run: /tmp is shared) holds, and tells us once it is ready.
    : >"$tmp/display"
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 -noreset \
      3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
    xvfb_pid=$!
    local display=""
    for _ in $(seq 100); do
      display=$(head -n1 "$tmp/display" 2>/dev/null || true)
      [ -n "$display" ] && break
      kill -0 "$xvfb_pid" 2>/dev/null || { cat "$tmp/xvfb.log" >&2; die "Xvfb exited"; }
      sleep 0.1
    done
    [ -n "$display" ] || { cat "$tmp/xvfb.log" >&2; die "Xvfb did not start within 10 s"; }
    export DISPLAY=":$display"
  fi

  local runner=()
  if [ -n "${HERMETIC_TIMEOUT:-}" ]; then
    runner=(timeout --kill-after=10 "$HERMETIC_TIMEOUT")
  fi
  # In the background so that a signal reaches the traps at once; env undoes
  # the SIGINT/SIGQUIT ignoring that bash gives background commands.
  set +e
  "${runner[@]}" env --default-signal=INT,QUIT dbus-run-session -- "$@" 0<&0 &
  child=$!
  wait "$child"
  local rc=$?
  child=""
  set -e
  exit "$rc"
}

if [ "${1:-}" = "--hermetic-inside" ]; then
  shift
  inside "$@"
fi

[ $# -gt 0 ] || die "usage: hermetic.sh CMD [ARGS...]"
for tool in unshare ip mount openssl dbus-run-session; do
  command -v "$tool" >/dev/null || die "missing $tool (scripts/install-deps.sh installs it)"
done
if [ "${KEEP_DISPLAY:-}" = 1 ]; then
  case "${DISPLAY:-}" in
    :*|unix:*) ;;
    *) die "KEEP_DISPLAY=1 needs a local X display (DISPLAY=${DISPLAY:-})" ;;
  esac
elif [ "${NO_X:-}" != 1 ]; then
  command -v Xvfb >/dev/null || die "missing Xvfb (scripts/install-deps.sh installs it)"
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/pelnor-hermetic.XXXXXX")
ns_pid=""
finish() {
  local rc=$?
  trap - EXIT INT TERM
  if [ -n "$ns_pid" ]; then
    # unshare ignores TERM while it waits: tell the inner shell, which cleans up.
    if [ -s "$tmp/inner.pid" ]; then kill -TERM "$(cat "$tmp/inner.pid")" 2>/dev/null || true; fi
    for _ in $(seq 150); do kill -0 "$ns_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$tmp"
  exit "$rc"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
"$root/shell/tests/support/make-test-ca.sh" "$tmp/ca" || die "could not make the test CA"

ns=(--net --mount --fork --kill-child=TERM)
if [ "$(id -u)" -ne 0 ]; then ns+=(--map-root-user); fi
set +e
env --default-signal=INT,QUIT unshare "${ns[@]}" -- bash "$self" --hermetic-inside "$tmp" "$@" 0<&0 &
ns_pid=$!
wait "$ns_pid"
rc=$?
ns_pid=""
set -e
exit "$rc"
