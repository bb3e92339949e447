#include "bundles/mcp_merge.h"

#include <algorithm>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "diagnostics/log.h"
#include "mcp/mcp_entry.h"
#include "mcp/mcp_files.h"
#include "text/unicode_text.h"

namespace zyq::bundles {
namespace {

constexpr std::string_view kServersKey = "mcpServers";
// Every name a plain JavaScript object already answers to (the own names of
// Object.prototype), and "prototype".
constexpr std::string_view kReservedIds[] = {
    "__proto__", "constructor", "prototype", "hasOwnProperty", "isPrototypeOf", "propertyIsEnumerable",
    "toString", "toLocaleString", "valueOf", "__defineGetter__", "__defineSetter__", "__lookupGetter__",
    "__lookupSetter__"};

// A new entry of the product's file. Its env values are left empty: the
// secret values are the user's to fill in.
nlohmann::json entry_of(const BundleMcpServerDef& server) {
  const mcp::Transport transport = text::trim_white_space(server.transport) == "streamable-http"
                                       ? mcp::Transport::StreamableHttp
                                       : mcp::Transport::Stdio;
  nlohmann::json entry = nlohmann::json::object();
  entry["name"] = server.name;
  entry["transport"] = mcp::transport_name(transport);
  if (transport == mcp::Transport::Stdio) {
    entry["command"] = server.command;
    entry["args"] = server.args;
  }
  nlohmann::json env = nlohmann::json::object();
  for (const std::string& key : server.env_keys) env[key] = "";
  entry["env"] = std::move(env);
  entry["description"] = server.description;
  return entry;
}

struct Merged {
  nlohmann::json document;
  std::size_t added = 0;
};

// The product's file as it stands with an entry added for every server whose
// trimmed id it does not list yet.
Result<Merged> merged_document(const mcp::McpFilesLock& lock, const std::vector<BundleMcpServerDef>& servers) {
  auto read = mcp::read_mcp_document(lock);
  if (!read) return std::unexpected(std::move(read.error()));
  Merged merged{read->value_or(nlohmann::json{{kServersKey, nlohmann::json::object()}})};
  switch (mcp::servers_form(merged.document)) {
    case mcp::ServersForm::TopLevelNotObject:
      return std::unexpected(UpdaterError::other("zyq-mcp.json 顶层不是对象"));
    case mcp::ServersForm::ServersNotObject:
      return std::unexpected(UpdaterError::other("zyq-mcp.json 的 mcpServers 不是对象，未合并"));
    case mcp::ServersForm::Object:
      break;
  }

  nlohmann::json& listed = merged.document[std::string(kServersKey)];
  if (listed.is_null()) listed = nlohmann::json::object();
  for (const BundleMcpServerDef& server : servers) {
    const std::string id(text::trim_white_space(server.server_id));
    if (id.empty() || listed.contains(id)) continue;
    listed[id] = entry_of(server);
    ++merged.added;
  }
  return merged;
}

}  // namespace

Result<void> check_bundle_server_ids(const std::vector<BundleMcpServerDef>& servers) {
  for (const BundleMcpServerDef& server : servers) {
    const std::string_view id = text::trim_white_space(server.server_id);
    if (std::ranges::find(kReservedIds, id) != std::ranges::end(kReservedIds)) {
      return std::unexpected(UpdaterError::other("组合包 MCP 服务 id 无效（保留名）: " + std::string(id)));
    }
  }
  return {};
}

Result<void> merge_bundle_mcp_servers(const std::vector<BundleMcpServerDef>& servers) {
  if (servers.empty()) return {};
  if (auto checked = check_bundle_server_ids(servers); !checked) return checked;
  // A merge that adds nothing creates nothing: before anybody has written,
  // it is first worked out without the lock file, and only a merge that will
  // write takes the writers' lock, which makes the lock file and its folder.
  auto lock = mcp::lock_mcp_files(mcp::LockFolder::IfPresent);
  if (!lock) return std::unexpected(std::move(lock.error()));
  if (!lock->held()) {
    auto planned = merged_document(*lock, servers);
    if (!planned) return std::unexpected(std::move(planned.error()));
    if (planned->added == 0) return {};
    lock = mcp::lock_mcp_files(mcp::LockFolder::Create);
    if (!lock) return std::unexpected(std::move(lock.error()));
  }
  auto merged = merged_document(*lock, servers);
  if (!merged) return std::unexpected(std::move(merged.error()));
  if (merged->added == 0) return {};
  if (auto written = mcp::write_mcp_document(*lock, merged->document); !written) return written;
  diagnostics::log_line(diagnostics::kBundleLogTarget, diagnostics::LogLevel::Info,
      "[bundle] zyq-mcp.json 已合并 " + std::to_string(merged->added) + " 个 MCP 服务");
  return {};
}

}  // namespace zyq::bundles
