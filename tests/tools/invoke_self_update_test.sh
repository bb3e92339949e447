#!/usr/bin/env bash
# The self-update commands through invoke-command, with the maker's web API
# on a closed loopback port: the manual check answers that it learned nothing
# and why, the update refuses with that reason, and only a download of the
# program's own is ever installed.
set -euo pipefail
tool="$1"
source "$(dirname "$0")/isolated_home.sh"
export ZYQ_API_BASE=http://127.0.0.1:9 ZYQ_NPM_REGISTRY_URL=http://127.0.0.1:9 \
  ZYQ_NPM_DOWNLOADS_BASE=http://127.0.0.1:9 ZYQ_COMMUNITY_BASE=http://127.0.0.1:9
mkdir -p "$HOME" "$TMPDIR"

fail() { echo "FAIL: $*" >&2; exit 1; }

status=0
out="$("$tool" check_self_update '{}' self_update '{}' get_auto_update_state '{}' \
  launch_auto_update "{\"tempPath\":\"$work/evil\"}" 2>"$work/err")" || status=$?
mapfile -t lines <<< "$out"
[[ $status -eq 1 && ${#lines[@]} -eq 4 ]] || fail "status $status, $out"
[[ "${lines[0]}" == '{"available":false,"current_version":"1.14.1","latest_version":null,"changelog":[],"release_url":null,"is_mandatory":false,"check_error":"版本清单请求失败: '* ]] \
  || fail "check_self_update: ${lines[0]}"
[[ "${lines[1]}" == '"自我更新失败: 版本清单请求失败: '* ]] || fail "self_update: ${lines[1]}"
[[ "${lines[2]}" == '{"available":false,"current_version":"1.14.1","latest_version":null,"download_percent":0,"download_phase":"idle","download_message":"","is_downloaded":false,"temp_path":null}' ]] \
  || fail "get_auto_update_state: ${lines[2]}"
[[ "${lines[3]}" == "\"其他错误: 拒绝启动安装包: $work/evil 不是本程序下载并校验过的更新文件\"" ]] \
  || fail "launch_auto_update: ${lines[3]}"
grep -q '^\[self_update\] 请求失败: ' "$work/err" || fail "no request line: $(cat "$work/err")"
! grep -q '"event"' "$work/err" || fail "events sent: $(cat "$work/err")"
[[ -z "$(ls -A "$TMPDIR")" ]] || fail "files left in the temporary folder"
echo "invoke-command self-update: ok"
