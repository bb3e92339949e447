/*
 * Saves MCP servers' secret env values in the platform's credential store and copies them into the
 * product's MCP file. `mcp_save_env` trims the id and key, opens the store and saves.
 * `mcp_apply_config` works in three steps. It first gathers server and key pairs under the files'
 * lock, then asks the store with no lock held. Last, it locks again and fills only the keys that
 * still stand, with a single write. Each command opens the store afresh through `McpSecrets::open`
 * with its own time limit.
 */
#include "mcp/mcp_secrets.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "diagnostics/log.h"
#include "mcp/mcp_entry.h"
#include "mcp/mcp_files.h"
#include "text/unicode_text.h"

namespace zyq::mcp {
namespace {

// The schema that `open` declares, together with the four attribute names that `attributes_of`
// must use.
constexpr std::string_view kSchema = "org.zyq.PluginUpdater.McpEnv";
constexpr std::string_view kService = "zyq-plugin-updater";

// These four attribute names must match the list passed to `SecretStore::open`, or items would not
// be found.
platform::SecretAttributes attributes_of(std::string_view server_id, std::string_view key) {
  return {
      {"service", std::string(kService)},
      {"account", secret_account(server_id, key)},
      {"server", std::string(server_id)},
      {"key", std::string(key)},
  };
}

// The description comes from the store and holds no secret value, so it may be logged and
// returned.
UpdaterError store_unavailable(const std::string& description) {
  diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Debug,
      fmt::format("[mcp] 凭据库不可用: {}", description));
  return UpdaterError::other("凭据库不可用: " + description);
}

// Holds a looked-up secret value between the store query and the write into the file.
struct FoundValue {
  std::string server_id;
  std::string key;
  std::string value;
};

}  // namespace

// For example, server "fs" with key "TOKEN" gives "mcp/fs/TOKEN".
std::string secret_account(std::string_view server_id, std::string_view key) {
  std::string account = "mcp/";
  account += server_id;
  account += '/';
  account += key;
  return account;
}

// The time limit becomes an absolute deadline counted from the moment of opening.
std::expected<McpSecrets, std::string> McpSecrets::open(std::chrono::milliseconds time_limit) {
  auto store = platform::SecretStore::open(kSchema, {"service", "account", "server", "key"},
                                           std::chrono::steady_clock::now() + time_limit);
  if (!store) return std::unexpected(store.error());
  return McpSecrets(std::move(*store));
}

std::expected<void, std::string> McpSecrets::save(std::string_view server_id, std::string_view key,
                                                  std::string_view value) {
  // The label shown in the store, e.g. "zyq-plugin-updater mcp/fs/TOKEN".
  const std::string label = std::string(kService) + " " + secret_account(server_id, key);
  return store_.store(attributes_of(server_id, key), label, value);
}

std::expected<std::optional<std::string>, std::string> McpSecrets::lookup(std::string_view server_id,
                                                                         std::string_view key) {
  return store_.lookup(attributes_of(server_id, key));
}

Result<void> mcp_save_env(std::string_view server_id, std::string_view key, std::string_view value,
                          std::chrono::milliseconds time_limit) {
  const std::string_view id = text::trim_white_space(server_id);
  const std::string_view name = text::trim_white_space(key);
  // Blank input is refused before the store is opened, so it never reaches the store.
  if (id.empty() || name.empty()) return std::unexpected(UpdaterError::other("server_id / key 不能为空"));

  auto secrets = McpSecrets::open(time_limit);
  if (!secrets) return std::unexpected(store_unavailable(secrets.error()));
  // The error text comes from the store and does not include `value`.
  if (auto saved = secrets->save(id, name, value); !saved) {
    diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Debug,
        fmt::format("[mcp] 凭据库写入失败: {}", saved.error()));
    return std::unexpected(UpdaterError::other("凭据库写入失败: " + saved.error()));
  }
  diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Debug,
      fmt::format("[mcp] stored the value of {} for server {}", name, id));
  return {};
}

Result<std::uint64_t> mcp_apply_config(std::chrono::milliseconds time_limit) {
  // The keys are gathered and the store asked without holding the files'
  // lock: the store may take its time, and the lock is never held across a wait.
  std::vector<std::pair<std::string, std::string>> wanted;
  {
    // `IfPresent` because this step only reads, so no folder is created here.
    auto lock = lock_mcp_files(LockFolder::IfPresent);
    if (!lock) return std::unexpected(lock.error());
    auto servers = read_mcp_servers(*lock);
    if (!servers) return std::unexpected(servers.error());
    // Every key is gathered whatever its current value, including ones that already hold plain
    // text.
    for (const auto& [id, entry] : *servers) {
      if (const auto* env = env_object(entry)) {
        for (const auto& item : env->items()) wanted.emplace_back(id, item.key());
      }
    }
  }
  // With no keys the store is never opened, so an unusable store is no error then.
  if (wanted.empty()) return 0;

  auto secrets = McpSecrets::open(time_limit);
  if (!secrets) return std::unexpected(store_unavailable(secrets.error()));
  std::vector<FoundValue> found;
  // The pairs are moved from `wanted`, which is not used again.
  for (auto& [id, key] : wanted) {
    auto value = secrets->lookup(id, key);
    // One failed lookup ends the command before anything is written.
    if (!value) return std::unexpected(store_unavailable(value.error()));
    // Empty stored values are skipped, so they never blank a value already in the file.
    if (*value && !(*value)->empty()) found.push_back({std::move(id), std::move(key), std::move(**value)});
  }
  if (found.empty()) return 0;

  // The file is read again under the lock and only keys that still stand in
  // it are filled, so a change made meanwhile is kept.
  auto lock = lock_mcp_files(LockFolder::Create);
  if (!lock) return std::unexpected(lock.error());
  auto servers = read_mcp_servers(*lock);
  if (!servers) return std::unexpected(servers.error());
  std::uint64_t written = 0;
  for (auto& value : found) {
    const auto server = servers->find(value.server_id);
    // A server removed meanwhile, an "env" that is no longer an object, or a key removed meanwhile
    // is skipped; keys are never added.
    if (server == servers->end()) continue;
    auto* env = env_object(server->second);
    if (env == nullptr) continue;
    const auto slot = env->find(value.key);
    if (slot == env->end()) continue;
    *slot = std::move(value.value);
    ++written;
  }
  // When no key matched, nothing is written, so a missing file stays missing.
  if (written == 0) return 0;
  // One write covers all the filled keys.
  if (auto saved = write_mcp_config(*lock, std::move(*servers)); !saved) return std::unexpected(saved.error());
  diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Debug,
      fmt::format("[mcp] wrote {} stored values into {}", written, lock->config_path().string()));
  return written;
}

}  // namespace zyq::mcp
