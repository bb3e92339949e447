#!/usr/bin/env bash
# The headless driver: one reply line per command on stdout, exit status by
# the kind of the replies.
set -euo pipefail
tool="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
# The catalog's addresses point at a closed loopback port: its loads fail at once.
unset http_proxy https_proxy all_proxy no_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY NO_PROXY
export ZYQ_API_BASE=http://127.0.0.1:9 ZYQ_NPM_REGISTRY_URL=http://127.0.0.1:9 \
  ZYQ_NPM_DOWNLOADS_BASE=http://127.0.0.1:9 ZYQ_COMMUNITY_BASE=http://127.0.0.1:9
mkdir -p "$HOME/.zyq" "$work/plugins" "$work/profile/notes" "$work/profile/weather"
printf '{"id": "zyq-notes", "name": "Notes"}' > "$work/profile/notes/plugin.manifest.json"
printf '{"id": "zyq-weather", "name": "Weather"}' > "$work/profile/weather/plugin.manifest.json"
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

out="$("$tool" scan_plugins "{\"directory\":\"$work/profile\"}" 2>/dev/null)" || fail "scan_plugins exited $?"
[[ "$out" == '[{"manifest":{"id":"zyq-notes",'* && "$out" == *'{"manifest":{"id":"zyq-weather",'* ]] \
  || fail "scan_plugins: $out"
grep -q "\"plugin_directory\": *\"$work/profile\"" "$HOME/.zyq/plugin-updater-config.json" \
  || fail "scan_plugins did not remember the folder"

out="$("$tool" set_plugin_enabled '{"pluginId":"zyq-nope","enabled":false}')" && fail "unknown plugin succeeded"
[[ "$out" == '"其他错误: 未找到插件: zyq-nope"' ]] || fail "set_plugin_enabled: $out"

status=0; out="$(ZYQ_API_BASE=http://api.example.test "$tool" get_config 2>&1)" || status=$?
[[ $status -eq 2 && "$out" == *"ZYQ_API_BASE: plain http is accepted only for 127.0.0.1 and [::1]"* ]] \
  || fail "a remote http override: status $status, $out"

# Several commands share one process and one state: the toggle finds the
# plugin that the scan before it listed.
out="$("$tool" scan_plugins "{\"directory\":\"$work/profile\"}" \
  set_plugin_enabled '{"pluginId":"zyq-notes","enabled":false}' get_config 2>/dev/null)" \
  || fail "scan, toggle and get_config exited $?"
mapfile -t lines <<< "$out"
[[ ${#lines[@]} -eq 3 && "${lines[0]}" == '[{"manifest":{"id":"zyq-notes",'* && "${lines[1]}" == null \
  && "${lines[2]}" == *"\"plugin_directory\":\"$work/profile\""* ]] || fail "three commands: $out"
grep -q '"enabled": *false' "$work/profile/notes/plugin.manifest.json" || fail "the toggle did not reach the file"

# One error among the replies: every reply is still printed, in order.
status=0; out="$("$tool" no_such_command '{}' get_config '{}')" || status=$?
mapfile -t lines <<< "$out"
[[ $status -eq 1 && ${#lines[@]} -eq 2 && "${lines[0]}" == '"Command no_such_command not found"' \
  && "${lines[1]}" == '{"proxy_base_url":'* ]] || fail "an error among two: status $status, $out"

# Bad arguments anywhere: nothing runs.
status=0; out="$("$tool" get_config '{}' get_config 'not json' 2>/dev/null)" || status=$?
[[ $status -eq 2 && -z "$out" ]] || fail "bad JSON in the second pair: status $status, $out"

"$tool" get_config 'not json' >/dev/null 2>&1 && fail "bad JSON accepted"
status=0; "$tool" get_config 'not json' >/dev/null 2>&1 || status=$?
[[ $status -eq 2 ]] || fail "bad JSON exit status $status"
# Bundles with the maker's API unreachable: the listing falls back to the
# cache (none, then one), the preview to the cached definition.
out="$("$tool" list_bundles 2>/dev/null)" || fail "list_bundles exited $?"
[[ "$out" == '[]' ]] || fail "list_bundles without a cache: $out"
out="$("$tool" preview_bundle '{"id":"b1"}' 2>/dev/null)" && fail "preview without a cache succeeded"
[[ "$out" == '"其他错误: 组合包不可得（官网与缓存均失败）: b1"' ]] || fail "preview_bundle: $out"
printf '[{"id":"b1","name":"One","plugins":[{"pluginRef":"left-pad"}]}]\n' > "$work/bundles.json"
out="$(ZYQ_BUNDLES_CACHE="$work/bundles.json" "$tool" list_bundles '{}' preview_bundle '{"id":"b1"}' 2>/dev/null)" \
  || fail "list_bundles and preview_bundle from the cache exited $?"
mapfile -t lines <<< "$out"
[[ "${lines[0]}" == '[{"id":"b1","name":"One",'*'"skills":[]}]' \
  && "${lines[1]}" == '{"bundle":{"id":"b1",'*'"items":[{"pluginRef":"left-pad","required":true,"installed":false,'* ]] \
  || fail "bundles from the cache: $out"

echo "invoke-command: ok"
