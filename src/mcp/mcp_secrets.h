// Secret environment values of MCP servers: kept in the desktop's credential
// store until the user asks for them to be written into the product's MCP
// file, where the product needs them in clear.
//
// An item is found by the attributes service "zyq-plugin-updater", account
// "mcp/{server}/{key}", and the server id and key each in an attribute of
// its own, so that ids or keys holding "/" never meet ("a/b" with "c" is not
// "a" with "b/c"). Secret values are never logged and never put in an error
// text.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "model/updater_error.h"
#include "platform/secret_store.h"

namespace zyq::mcp {

// How long one command may wait for the credential store in all: these
// commands run on the window's thread.
inline constexpr std::chrono::milliseconds kSecretStoreTimeLimit{3000};

// "mcp/{server_id}/{key}".
std::string secret_account(std::string_view server_id, std::string_view key);

// The MCP servers' items in the credential store, for one command.
class McpSecrets {
 public:
  // Fails with the store's description when it cannot be reached, has no
  // default collection or is locked.
  static std::expected<McpSecrets, std::string> open(std::chrono::milliseconds time_limit);

  std::expected<void, std::string> save(std::string_view server_id, std::string_view key, std::string_view value);

  // Nothing when no value is stored.
  std::expected<std::optional<std::string>, std::string> lookup(std::string_view server_id, std::string_view key);

 private:
  explicit McpSecrets(platform::SecretStore store) : store_(std::move(store)) {}
  platform::SecretStore store_;
};

// Stores `value` untrimmed for the trimmed server id and key, replacing an
// earlier value. Neither MCP file is read. Other "server_id / key 不能为空"
// when either is blank; Other "凭据库不可用: {}" when the store cannot be
// used; Other "凭据库写入失败: {}" when the value cannot be stored.
Result<void> mcp_save_env(std::string_view server_id, std::string_view key, std::string_view value,
                          std::chrono::milliseconds time_limit = kSecretStoreTimeLimit);

// Writes every stored, non-empty value whose key stands in a switched-on
// server's "env" into that "env" and returns how many it wrote. Keys are
// never added; the list of switched-off servers is not touched. With nothing
// to write, nothing is written (a missing file stays missing). The store is
// asked only when some "env" has a key; a store that cannot then be used is
// the error Other "凭据库不可用: {}", never a count of 0. The file's errors
// are those of read_mcp_servers and write_mcp_config.
Result<std::uint64_t> mcp_apply_config(std::chrono::milliseconds time_limit = kSecretStoreTimeLimit);

}  // namespace zyq::mcp
