#!/usr/bin/env bash
# Addresses that carry a user name and a password (the GitHub proxy, the
# install registry, the npm registry of the catalog, an MCP server), run
# through the commands that log or report them, with every log record shown:
# no password appears on stderr (log records, diagnostic lines, events) nor
# in a reply.
set -euo pipefail
tool="$1"
source "$(dirname "$0")/isolated_home.sh"
export SPDLOG_LEVEL=debug SPDLOG_COLOR=never
export ZYQ_API_BASE=http://127.0.0.1:9 ZYQ_NPM_REGISTRY_URL=http://reg:regsecret@127.0.0.1:9 \
  ZYQ_NPM_DOWNLOADS_BASE=http://127.0.0.1:9 ZYQ_COMMUNITY_BASE=http://127.0.0.1:9 \
  ZYQ_GITHUB_API_BASE=http://127.0.0.1:9 ZYQ_MCP_PATH="$work/mcp/zyq-mcp.json"
# npm gives up on the closed port at once instead of retrying for a minute.
export npm_config_fetch_retries=0
mkdir -p "$HOME/.zyq" "$TMPDIR" "$work/plugins/zyq-a" "$work/profile" "$work/mcp"

cat > "$HOME/.zyq/plugin-updater-config.json" <<JSON
{"proxy_base_url":"http://alice:s3cret@127.0.0.1:9","plugin_directory":"$work/plugins",
 "auto_check_updates":false,"backup_before_update":false,"install_registry":"http://bob:hunter2@127.0.0.1:9"}
JSON
cat > "$work/plugins/zyq-a/plugin.manifest.json" <<'JSON'
{"id":"zyq-a","name":"A","github_repo":"owner/repo","current_version":"1.0.0"}
JSON
echo '{"name":"profile","version":"1.0.0","private":true}' > "$work/profile/package.json"
cat > "$ZYQ_MCP_PATH" <<'JSON'
{"mcpServers":{"remote":{"transport":"streamable-http","url":"carol:pa55word@127.0.0.1:9/mcp"},
 "other":{"transport":"streamable-http","url":"http://dave:open-sesame@127.0.0.1:9/mcp"}}}
JSON

fail() { echo "FAIL: $*" >&2; exit 1; }

status=0
"$tool" scan_plugins "{\"directory\":\"$work/plugins\"}" check_single_update '{"pluginId":"zyq-a"}' \
  list_catalog_plugins '{}' mcp_probe '{"serverId":"remote"}' mcp_probe '{"serverId":"other"}' \
  install_plugin "{\"npmName\":\"left-pad\",\"targetDir\":\"$work/profile\"}" \
  >"$work/out" 2>"$work/err" || status=$?
[[ $status -le 1 ]] || fail "invoke-command ended with $status: $(cat "$work/err")"
for secret in s3cret hunter2 regsecret pa55word open-sesame; do
  ! grep -q "$secret" "$work/err" || fail "$secret on stderr: $(grep "$secret" "$work/err")"
  ! grep -q "$secret" "$work/out" || fail "$secret in a reply: $(grep "$secret" "$work/out")"
done
# The commands did reach the places where the addresses are told.
grep -q '^\[github_proxy\] proxy http://127.0.0.1:9 failed: ' "$work/err" || fail "no proxy line: $(cat "$work/err")"
grep -q '安装源: http://127.0.0.1:9' "$work/err" || fail "no install event: $(cat "$work/err")"
grep -q '连接失败: ' "$work/out" || fail "no probe results: $(cat "$work/out")"
echo "invoke-command redaction: ok"
