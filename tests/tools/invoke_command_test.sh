#!/usr/bin/env bash
# The headless driver: replies on stdout, exit status by the kind of reply.
set -euo pipefail
tool="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME/.zyq" "$work/plugins"
printf '{"proxy_base_url":"","plugin_directory":"%s","auto_check_updates":false,"backup_before_update":true}' \
  "$work/plugins" > "$HOME/.zyq/plugin-updater-config.json"

fail() { echo "FAIL: $*" >&2; exit 1; }

out="$("$tool" get_config)" || fail "get_config exited $?"
[[ "$out" == *"\"plugin_directory\":\"$work/plugins\",\"auto_check_updates\":false"* ]] || fail "get_config: $out"

out="$("$tool" validate_directory "{\"path\":\"$work/missing\"}")" && fail "validate_directory succeeded"
[[ "$out" == '"目录不存在"' ]] || fail "validate_directory: $out"

out="$("$tool" no_such_command '{}')" && fail "unknown command succeeded"
[[ "$out" == '"Command no_such_command not found"' ]] || fail "unknown: $out"

out="$("$tool" server_start '{"port":70000}')" && fail "bad port succeeded"
[[ "$out" == '"invalid args `port` for command `server_start`: invalid value: integer `70000`, expected u16"' ]] \
  || fail "server_start: $out"

"$tool" get_config 'not json' >/dev/null 2>&1 && fail "bad JSON accepted"
status=0; "$tool" get_config 'not json' >/dev/null 2>&1 || status=$?
[[ $status -eq 2 ]] || fail "bad JSON exit status $status"
echo "invoke-command: ok"
