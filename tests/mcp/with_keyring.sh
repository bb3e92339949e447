#!/bin/sh
# Runs a test program inside a private session bus whose Secret Service is a
# gnome-keyring unlocked with a test password, in a throw-away home, so the
# tests never meet the keyring of the machine they run on. Listing the tests
# needs no keyring.
set -eu
case "${2:-}" in --gtest_list_tests) exec "$@" ;; esac

root=$(mktemp -d "${TMPDIR:-/tmp}/keyring-test-XXXXXX")
trap 'rm -rf "$root"' EXIT INT TERM
mkdir -m 0700 "$root/run"
export HOME="$root" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" XDG_RUNTIME_DIR="$root/run"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL

dbus-run-session -- sh -c '
  printf %s keyring-test-password |
    gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  daemon=$!
  trap "kill \$daemon 2>/dev/null; wait \$daemon 2>/dev/null || true" EXIT
  tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
          org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ]; then echo "with_keyring: the keyring did not start" >&2; exit 1; fi
    sleep 0.05
  done
  "$@"
' with_keyring "$@"
