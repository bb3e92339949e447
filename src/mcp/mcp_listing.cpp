#include "mcp/mcp_listing.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "diagnostics/log.h"
#include "json/json.h"
#include "mcp/mcp_entry.h"
#include "mcp/mcp_files.h"
#include "text/unicode_text.h"

namespace zyq::mcp {
namespace {

enum class ServerState { SwitchedOn, SwitchedOff };

// Opens the credential store at the first question and keeps the answer, so
// a store that cannot be used costs one attempt per listing.
class LazySecrets {
 public:
  explicit LazySecrets(std::chrono::milliseconds time_limit) : time_limit_(time_limit) {}

  bool has_value(std::string_view server_id, std::string_view key) {
    if (!opened_) {
      opened_ = true;
      auto secrets = McpSecrets::open(time_limit_);
      if (secrets) {
        secrets_.emplace(std::move(*secrets));
      } else {
        diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Debug,
            fmt::format("[mcp] 凭据库不可用: {}", secrets.error()));
      }
    }
    if (!secrets_) return false;
    auto value = secrets_->lookup(server_id, key);
    return value && *value && !(*value)->empty();
  }

 private:
  std::chrono::milliseconds time_limit_;
  bool opened_ = false;
  std::optional<McpSecrets> secrets_;
};

McpServerSummary summarise(const std::string& id, const nlohmann::json& entry, ServerState state,
                           LazySecrets& secrets) {
  McpServerSummary summary;
  summary.server_id = id;
  summary.name = text_member(entry, "name").value_or(id);
  summary.transport = std::string(transport_name(transport_of(entry)));
  summary.command = text_member(entry, "command");
  summary.args = text_list_member(entry, "args");
  summary.url = text_member(entry, "url");
  summary.description = text_member(entry, "description").value_or("");
  if (const auto* env = env_object(entry)) {
    for (const auto& item : env->items()) {
      McpEnvKeyInfo info{.key = item.key()};
      if (state == ServerState::SwitchedOn) {
        const auto& value = item.value();
        if (value.is_string() && text::has_visible_text(value.get_ref<const std::string&>())) {
          summary.has_plain_value = true;
        }
        info.has_secret = secrets.has_value(id, item.key());
      }
      summary.env_keys.push_back(std::move(info));
    }
  }
  return summary;
}

void sort_by_id(std::vector<McpServerSummary>& summaries) {
  std::ranges::sort(summaries, {}, &McpServerSummary::server_id);
}

std::string trimmed_id(std::string_view server_id) { return std::string(text::trim_white_space(server_id)); }

// Both lists as they stand after the switch.
struct Switched {
  ServerMap servers;
  ServerMap disabled;
};

// Whether an entry standing under the same id in the other file may give way
// to the one being moved. Only a copy that the files would hold byte for byte
// alike may: an interrupted switch leaves one, since the list and the
// product's file are written one after the other. A different entry under
// that id (a bundle brought a server of the id the user switched off, or a
// hand edit) is the user's to keep, so the switch is refused and neither
// copy is lost.
Result<void> may_replace(const nlohmann::json& staying, const nlohmann::json& moving, const std::string& id,
                         McpSwitch to) {
  if (json::write_compact(staying) == json::write_compact(moving)) return {};
  const char* done = to == McpSwitch::On ? "未启用" : "未禁用";
  return std::unexpected(UpdaterError::other(fmt::format(
      "服务 {} 在 zyq-mcp.json 和 mcp-disabled.json 中各有一份且内容不同，{}（请先手动删除不需要的一份）", id, done)));
}

// The switched-on servers that a switch on adds to. The product's file is
// written back whole, so a top level or a "mcpServers" of another kind would
// be dropped with everything in it: such a file is refused.
Result<ServerMap> servers_to_switch_on_into(const McpFilesLock& lock) {
  auto document = read_mcp_document(lock);
  if (!document) return std::unexpected(document.error());
  if (*document) {
    switch (servers_form(**document)) {
      case ServersForm::TopLevelNotObject:
        return std::unexpected(UpdaterError::other("zyq-mcp.json 顶层不是对象，未启用"));
      case ServersForm::ServersNotObject:
        return std::unexpected(UpdaterError::other("zyq-mcp.json 的 mcpServers 不是对象，未启用"));
      case ServersForm::Object:
        break;
    }
  }
  return servers_in(*document);
}

// Works the switch out from the files as they are; writes nothing.
Result<Switched> switched(const McpFilesLock& lock, const std::string& id, McpSwitch to) {
  // Read in both directions, so a broken list blocks switching off as well.
  auto disabled = read_mcp_disabled(lock);
  if (!disabled) return std::unexpected(disabled.error());

  if (to == McpSwitch::On) {
    const auto parked = disabled->find(id);
    if (parked == disabled->end()) return std::unexpected(UpdaterError::other("暂存区中没有 " + id + "（可能已启用）"));
    auto servers = servers_to_switch_on_into(lock);
    if (!servers) return std::unexpected(servers.error());
    if (const auto listed = servers->find(id); listed != servers->end()) {
      if (auto kept = may_replace(listed->second, parked->second, id, to); !kept) return std::unexpected(kept.error());
    } else {
      servers->emplace(id, std::move(parked->second));
    }
    disabled->erase(parked);
    return Switched{std::move(*servers), std::move(*disabled)};
  }

  auto servers = read_mcp_servers(lock);
  if (!servers) return std::unexpected(servers.error());
  const auto current = servers->find(id);
  if (current == servers->end()) return std::unexpected(UpdaterError::other("服务不存在: " + id));
  if (const auto parked = disabled->find(id); parked != disabled->end()) {
    if (auto kept = may_replace(parked->second, current->second, id, to); !kept) return std::unexpected(kept.error());
  }
  (*disabled)[id] = std::move(current->second);
  servers->erase(current);
  return Switched{std::move(*servers), std::move(*disabled)};
}

}  // namespace

Result<McpListResult> mcp_list(std::chrono::milliseconds secret_time_limit) {
  ServerMap enabled;
  ServerMap disabled;
  McpListResult result;
  {
    auto lock = lock_mcp_files(LockFolder::IfPresent);
    if (!lock) return std::unexpected(lock.error());
    auto servers = read_mcp_servers(*lock);
    if (!servers) return std::unexpected(servers.error());
    enabled = std::move(*servers);
    auto switched_off = read_mcp_disabled_leniently(*lock);
    if (!switched_off) return std::unexpected(switched_off.error());
    disabled = std::move(*switched_off);
    struct stat info {};
    result.config_exists = ::stat(lock->config_path().c_str(), &info) == 0;
  }

  // The store is asked after the lock is released: it may take its time.
  LazySecrets secrets(secret_time_limit);
  for (const auto& [id, entry] : enabled) {
    result.enabled.push_back(summarise(id, entry, ServerState::SwitchedOn, secrets));
  }
  for (const auto& [id, entry] : disabled) {
    result.disabled.push_back(summarise(id, entry, ServerState::SwitchedOff, secrets));
  }
  sort_by_id(result.enabled);
  sort_by_id(result.disabled);
  return result;
}

Result<void> mcp_toggle(std::string_view server_id, McpSwitch to) {
  const std::string id = trimmed_id(server_id);
  if (id.empty()) return std::unexpected(UpdaterError::other("server_id 不能为空"));

  // A switch that fails creates nothing: before anybody has written, it is
  // first worked out without the lock file, and only a switch that will
  // write takes the writers' lock, which makes the lock file and its folder.
  auto lock = lock_mcp_files(LockFolder::IfPresent);
  if (!lock) return std::unexpected(lock.error());
  if (!lock->held()) {
    if (auto planned = switched(*lock, id, to); !planned) return std::unexpected(planned.error());
    lock = lock_mcp_files(LockFolder::Create);
    if (!lock) return std::unexpected(lock.error());
  }
  auto done = switched(*lock, id, to);
  if (!done) return std::unexpected(done.error());

  if (to == McpSwitch::On) {
    if (auto written = write_mcp_config(*lock, std::move(done->servers)); !written) return written;
    if (auto written = write_mcp_disabled(*lock, std::move(done->disabled)); !written) return written;
    diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Debug,
        fmt::format("[mcp] switched on {}", id));
    return {};
  }
  if (auto written = write_mcp_disabled(*lock, std::move(done->disabled)); !written) return written;
  if (auto written = write_mcp_config(*lock, std::move(done->servers)); !written) return written;
  diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Debug,
      fmt::format("[mcp] switched off {}", id));
  return {};
}

}  // namespace zyq::mcp
