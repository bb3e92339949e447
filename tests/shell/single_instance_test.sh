#!/usr/bin/env bash
# Second launches reach the running copy: over the session bus, and without a
# bus through the per-user socket. Runs the real program under Xvfb.
#
# usage: single_instance_test.sh PROGRAM
set -euo pipefail
prog="$1"
mode="${2:-}"
self="$(readlink -f "$0")"

fail() { echo "FAIL ($mode): $*" >&2; exit 1; }

wait_for() {  # wait_for SECONDS COMMAND...
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# One scenario: a first copy, then a second launch with two links.
scenario() {
  local work first trickler=""
  work="$(mktemp -d)"
  export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
  export XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/runtime" NO_AT_BRIDGE=1
  mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
  # The page's start-up loads the catalog: every address points at a loopback
  # port where nothing listens, never at a real host.
  local nowhere="http://127.0.0.1:9"
  export ZYQ_API_BASE="$nowhere" ZYQ_NPM_REGISTRY_URL="$nowhere/registry" ZYQ_NPM_DOWNLOADS_BASE="$nowhere" \
    ZYQ_COMMUNITY_BASE="$nowhere/community"
  unset http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY

  SPDLOG_LEVEL=debug "$prog" > "$work/first.log" 2>&1 &
  first=$!
  # WebKit's helper processes may still write their caches for a moment after
  # the copy has gone.
  trap 'kill $first $trickler 2>/dev/null || true; wait $first $trickler 2>/dev/null || true
        for _ in 1 2 3 4 5 6 7 8 9 10; do rm -rf "$work" 2>/dev/null && break; sleep 0.3; done' RETURN

  # The set-up step runs once the copy owns its bus name or its socket and
  # has opened its window; its desktop entry says so.
  wait_for 30 test -f "$XDG_DATA_HOME/applications/com.zyq.plugin-updater.desktop" || fail "no set-up step"
  if [[ "$mode" == nobus ]]; then
    test -S "$XDG_RUNTIME_DIR/com.zyq.plugin-updater.sock" || fail "the first copy does not listen on its socket"
  else
    test -e "$XDG_RUNTIME_DIR/com.zyq.plugin-updater.sock" && fail "with a bus the socket is not used"
  fi

  # A peer of the same user that announces a message and trickles it in; the
  # running copy gives up on it and still takes the real second launch. The
  # peer has sent its length when the step below returns; a child of its own,
  # whose pid it prints, trickles on.
  if [[ "$mode" == nobus ]]; then
    trickler=$(python3 - "$XDG_RUNTIME_DIR/com.zyq.plugin-updater.sock" <<'PY'
import os, socket, struct, sys, time
peer = socket.socket(socket.AF_UNIX)
peer.connect(sys.argv[1])
peer.sendall(struct.pack("=I", 64))
child = os.fork()
if child:
    print(child)
    sys.exit(0)
os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
try:
    for _ in range(40):
        peer.send(b"a")
        time.sleep(1.5)
except OSError:
    pass
PY
    ) || { cat "$work/first.log" >&2; fail "the trickling peer did not connect"; }
  fi

  local status=0
  SPDLOG_LEVEL=debug timeout 30 "$prog" --flag zyqupdater://check-updates/// zyqupdater://offline?from=web \
    > "$work/second.log" 2>&1 || status=$?
  [[ $status -eq 0 ]] || { cat "$work/second.log" >&2; fail "the second launch ended with $status"; }
  grep -q "registered\|协议已注册" "$work/second.log" && fail "the second launch ran its own set-up step"

  seen() { grep -q "action offline" "$work/first.log"; }
  wait_for 10 seen || { cat "$work/first.log" >&2; fail "the first copy never saw the links"; }
  grep -o "\[second-launch\] action [^ ]*" "$work/first.log" > "$work/actions"
  printf '[second-launch] action check-updates\n[second-launch] action offline\n' | diff - "$work/actions" \
    || fail "actions out of order or wrong"
  kill -0 "$first" || fail "the first copy ended"
  echo "single instance ($mode): ok"
}

case "$mode" in
  "")
    # Every scenario needs a display; each gets its own session bus or none.
    exec xvfb-run -a "$self" "$prog" display ;;
  display)
    dbus-run-session -- "$self" "$prog" bus
    env -u DBUS_SESSION_BUS_ADDRESS "$self" "$prog" nobus ;;
  bus|nobus)
    scenario ;;
  *)
    fail "unknown mode" ;;
esac
