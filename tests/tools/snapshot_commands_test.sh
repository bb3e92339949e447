#!/usr/bin/env bash
# The snapshot and offline-pack commands through the headless driver, in one
# process against one configured plugin directory.
set -euo pipefail
tool="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
unset http_proxy https_proxy all_proxy no_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY NO_PROXY
export ZYQ_API_BASE=http://127.0.0.1:9 ZYQ_NPM_REGISTRY_URL=http://127.0.0.1:9 \
  ZYQ_NPM_DOWNLOADS_BASE=http://127.0.0.1:9 ZYQ_COMMUNITY_BASE=http://127.0.0.1:9
mkdir -p "$HOME/.zyq" "$work/plugins/notes" "$work/plugins/weather"
printf '{"id": "zyq-notes", "name": "Notes", "current_version": "1.0.0"}' > "$work/plugins/notes/plugin.manifest.json"
printf '{"id": "zyq-weather", "name": "Weather", "current_version": "2.0.0"}' > "$work/plugins/weather/plugin.manifest.json"
printf '{"proxy_base_url":"","plugin_directory":"%s","auto_check_updates":false,"backup_before_update":true}' \
  "$work/plugins" > "$HOME/.zyq/plugin-updater-config.json"

fail() { echo "FAIL: $*" >&2; exit 1; }

out="$("$tool" snapshot_export "{\"path\":\"$work/snap.json\"}" \
  snapshot_preview "{\"path\":\"$work/snap.json\"}" \
  snapshot_apply "{\"path\":\"$work/snap.json\"}" \
  offline_pack "{\"path\":\"$work/pack.zip\"}" 2>/dev/null)" || fail "the commands exited $?"
mapfile -t lines <<< "$out"
[[ ${#lines[@]} -eq 4 ]] || fail "four replies: $out"
[[ "${lines[0]}" == "{\"path\":\"$work/snap.json\",\"count\":2}" ]] || fail "snapshot_export: ${lines[0]}"
[[ "${lines[1]}" == '{"missing":[],"versionMismatch":[],"okCount":2,"currentCount":2,"snapshotCount":2}' ]] \
  || fail "snapshot_preview: ${lines[1]}"
[[ "${lines[2]}" == '[]' ]] || fail "snapshot_apply: ${lines[2]}"
size=$(stat -c %s "$work/pack.zip")
[[ "${lines[3]}" == "{\"path\":\"$work/pack.zip\",\"plugins\":2,\"bytes\":$size}" ]] || fail "offline_pack: ${lines[3]}"

rm -rf "$work/plugins/notes"
out="$("$tool" offline_apply "{\"path\":\"$work/pack.zip\"}" 2>/dev/null)" || fail "offline_apply exited $?"
[[ "$out" == 2 ]] || fail "offline_apply: $out"
grep -q zyq-notes "$work/plugins/notes/plugin.manifest.json" || fail "offline_apply did not bring notes back"
# The folder it replaced is kept as an update keeps one (backups before
# updates are on by default); the one it brought back new needs none.
backups=$(ls "$work/plugins/.updater_backups")
[[ "$backups" == zyq-weather_* && $(wc -l <<< "$backups") -eq 1 ]] || fail "offline_apply backups: $backups"
grep -q zyq-weather "$work/plugins/.updater_backups/$backups/plugin.manifest.json" || fail "the backup is not the old folder"

status=0; out="$("$tool" snapshot_preview "{\"path\":\"$work/none.json\"}" 2>/dev/null)" || status=$?
[[ $status -eq 1 && "$out" == '"IO错误: No such file or directory (os error 2)"' ]] || fail "missing snapshot: $status $out"
echo ok
