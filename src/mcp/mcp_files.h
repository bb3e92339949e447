// The product's MCP file (zyq-mcp.json, key "mcpServers") and this program's
// list of switched-off servers (mcp-disabled.json): where they lie, how they
// are read and how they are replaced.
//
// Every reader and writer of either file, in this program and in a second
// running copy, holds the one lock of lock_mcp_files() from its first read to
// its last write, so that no change of another command or of a bundle merge
// is lost between them. Nothing of either file is kept between commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "model/updater_error.h"
#include "platform/file_lock.h"

namespace zyq::mcp {

// Server id -> entry, in ascending byte order of the id. Entries are kept
// whole, whatever their form.
using ServerMap = nlohmann::json::object_t;

// Larger files are refused: the product's MCP file is a short list.
inline constexpr std::uint64_t kMaxMcpFileBytes = 8ull * 1024 * 1024;

// ZYQ_MCP_PATH when it is valid UTF-8 and not blank (used exactly as given,
// blanks included; relative to the working folder when relative), else
// ~/.zyq/zyq-mcp.json. Fails with Other "无法定位用户主目录" when the home
// folder is needed and unknown. Creates nothing.
Result<std::filesystem::path> mcp_config_path();

// {roaming app data}/zyq-plugin-updater/mcp-disabled.json, or Other
// "无法定位应用数据目录". Creates nothing.
Result<std::filesystem::path> mcp_disabled_path();

// Where a replacement of `target` is written before it is renamed over it:
// the target with its extension replaced by "json.tmp".
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

enum class LockFolder {
  // For commands that only read, and for writers finding out whether they
  // will write: nothing is created. Without a lock file yet (nobody has
  // written), or when it cannot be opened, go on without the lock; the
  // files are only ever replaced whole, so a reader still sees whole files.
  IfPresent,
  // For commands that write: the product's file's folder is created with its
  // parents, and a lock that cannot be taken is an Io error.
  Create,
};

// The lock over both files: an flock on "<product's file>.lock" beside the
// product's file. It also fixes the product's file's path for its holder.
class McpFilesLock {
 public:
  const std::filesystem::path& config_path() const { return config_path_; }
  // Whether the lock is held: always after LockFolder::Create.
  bool held() const { return lock_.has_value(); }

 private:
  friend Result<McpFilesLock> lock_mcp_files(LockFolder folder);
  McpFilesLock(std::filesystem::path config_path, std::optional<platform::FileLock> lock)
      : config_path_(std::move(config_path)), lock_(std::move(lock)) {}

  std::filesystem::path config_path_;
  std::optional<platform::FileLock> lock_;
};

// Waits on the lock up to thirty seconds for another holder; then fails with
// Io "等待 zyq-mcp.json 的文件锁超时，另一个操作正在修改它".
Result<McpFilesLock> lock_mcp_files(LockFolder folder);

// The product's file as a whole JSON document; nothing when the file's
// metadata cannot be read (it is missing). Io when it cannot be read, is not
// a regular file, is too large or is not UTF-8; Other "zyq-mcp.json 解析失败:
// {}" with the reader's message when it is not JSON.
Result<std::optional<nlohmann::json>> read_mcp_document(const McpFilesLock& lock);

// Replaces the product's file by `document` in the written form (sorted
// keys, two-space indent, no final line break), through the temporary path,
// with mode 0600. Creates the folder with its parents. A symbolic link at the
// file's place stays: the file it leads to is replaced, through a temporary
// file beside that file.
Result<void> write_mcp_document(const McpFilesLock& lock, const nlohmann::json& document);

// The map under "mcpServers"; empty when the file is missing, its top level
// is not an object, or "mcpServers" is missing or not an object.
Result<ServerMap> read_mcp_servers(const McpFilesLock& lock);
ServerMap servers_in(const std::optional<nlohmann::json>& document);

// How a document of the product's file holds its servers. A writer that adds
// to them refuses the two other forms: writing the document back would drop
// whatever the user keeps there.
enum class ServersForm {
  // The top level is an object whose "mcpServers" is an object, null or absent.
  Object,
  TopLevelNotObject,
  ServersNotObject,
};
ServersForm servers_form(const nlohmann::json& document);

// Makes `servers` the file's "mcpServers", keeping its other top-level keys.
// A file that is not JSON is never overwritten: the parse error is returned
// and the file stays as it is. A top level that is not an object is replaced
// by an object.
Result<void> write_mcp_config(const McpFilesLock& lock, ServerMap servers);

// The list of switched-off servers, read strictly: empty when missing; Io when
// unreadable; Other "mcp-disabled.json 解析失败: {}" when it is not JSON or
// its top level is not an object.
Result<ServerMap> read_mcp_disabled(const McpFilesLock& lock);

// The same list for the listing, where every failure reads as an empty list.
// Only the path's own failure is returned.
Result<ServerMap> read_mcp_disabled_leniently(const McpFilesLock& lock);

// Replaces the list (an empty map as {}) like write_mcp_document, creating
// the folder zyq-plugin-updater when needed. The file is never deleted.
Result<void> write_mcp_disabled(const McpFilesLock& lock, ServerMap servers);

}  // namespace zyq::mcp
