/*
 * Locates the product's MCP file and the list of switched-off servers, reads them as UTF-8 JSON
 * and replaces each of them whole. Reads go through read_text_if_present, which takes a file whose
 * metadata cannot be read as absent and checks the rest for size and UTF-8. Writes go through
 * replace_file, which follows a link at the path and renames a temporary file over its target.
 * Callers first take an McpFilesLock from lock_mcp_files, whose config path every later read and
 * write of the product's file uses.
 */
#include "mcp/mcp_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <system_error>

#include "json/json.h"
#include "platform/environment.h"
#include "platform/known_folders.h"
#include "platform/whole_file.h"

namespace zyq::mcp {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kServersKey = "mcpServers";
// Holders only read and replace the two files, so a wait this long means a
// stuck holder; many programs switching at once only take turns.
constexpr std::chrono::seconds kLockPatience{30};

bool metadata_readable(const fs::path& path) {
  struct stat info {};
  // Any stat failure counts as absent, not only a missing file.
  return ::stat(path.c_str(), &info) == 0;
}

// The file's text; nothing when its metadata cannot be read.
Result<std::optional<std::string>> read_text_if_present(const fs::path& path) {
  if (!metadata_readable(path)) return std::optional<std::string>();
  // The limit is handed to read_whole_file, and its failure becomes an Io error.
  auto bytes = platform::read_whole_file(path, kMaxMcpFileBytes);
  if (!bytes) return std::unexpected(UpdaterError::io(bytes.error()));
  auto text = zyq::text::utf8_file_text(std::move(*bytes));
  if (!text) return std::unexpected(UpdaterError::io_message(text.error()));
  return std::optional<std::string>(std::move(*text));
}

Result<void> create_parent_folder(const fs::path& path) {
  // A bare file name has no parent part, so there is nothing to create and the call succeeds.
  if (!path.has_parent_path()) return {};
  std::error_code ec;
  // create_directories reports no error for folders that already exist, so repeated writes pass.
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(UpdaterError::io(ec));
  return {};
}

// A link at the file's place (users keep such files with their dotfiles)
// stays a link: the file it leads to is replaced, through a temporary file
// beside that file, so the rename stays within one folder. A chain that
// cannot be followed (a loop) is replaced itself, as before links were
// followed.
Result<void> replace_file(const fs::path& path, const std::string& text) {
  // When the link chain cannot be followed, final_link_target gives no value and the path itself
  // becomes the target.
  const fs::path target = platform::final_link_target(path).value_or(path);
  if (auto folder = create_parent_folder(target); !folder) return folder;
  auto written = platform::replace_file(target, text,
                                        {.mode = platform::FileMode::owner_only,
                                         .folder = platform::FolderSync::after_rename,
                                         .temporary = temporary_path_for(target)});
  if (!written) return std::unexpected(UpdaterError::io(written.error()));
  return {};
}

// ServerMap is nlohmann's object_t, a std::map, so the keys come out in ascending byte order.
nlohmann::json object_of(ServerMap servers) { return nlohmann::json(std::move(servers)); }

fs::path lock_path_for(const fs::path& config_path) {
  fs::path lock = config_path;
  // += extends the whole name, so zyq-mcp.json gives zyq-mcp.json.lock, keeping its own extension.
  lock += ".lock";
  return lock;
}

}  // namespace

Result<fs::path> mcp_config_path() {
  // The environment override is taken first, so no home folder is needed when it is set.
  if (auto path = platform::path_from_environment("ZYQ_MCP_PATH")) return std::move(*path);
  auto home = platform::home_dir();
  if (!home) return std::unexpected(UpdaterError::other("无法定位用户主目录"));
  return *home / ".zyq" / "zyq-mcp.json";
}

Result<fs::path> mcp_disabled_path() {
  auto folder = platform::roaming_app_data_dir();
  if (!folder) return std::unexpected(UpdaterError::other("无法定位应用数据目录"));
  return *folder / "zyq-plugin-updater" / "mcp-disabled.json";
}

fs::path temporary_path_for(const fs::path& target) {
  fs::path temporary = target;
  // replace_extension swaps only the last extension: zyq-mcp.json becomes zyq-mcp.json.tmp, and a
  // name with no extension gains .json.tmp.
  temporary.replace_extension("json.tmp");
  return temporary;
}

Result<McpFilesLock> lock_mcp_files(LockFolder folder) {
  auto config_path = mcp_config_path();
  if (!config_path) return std::unexpected(config_path.error());
  const fs::path lock_file = lock_path_for(*config_path);
  // Writers create the folder first, since the lock file lies beside the product's file and could
  // not be opened otherwise.
  if (folder == LockFolder::Create) {
    if (auto created = create_parent_folder(*config_path); !created) return std::unexpected(created.error());
  } else if (std::error_code ec; !fs::exists(fs::symlink_status(lock_file, ec))) {
    // Nobody has written yet; a reader leaves no lock file behind.
    return McpFilesLock(std::move(*config_path), std::nullopt);
  }
  auto lock = platform::FileLock::acquire(lock_file, kLockPatience);
  if (lock) return McpFilesLock(std::move(*config_path), std::move(*lock));
  // A timeout fails in both modes: another holder is active, and going on without the lock would
  // interleave with its writes.
  if (lock.error() == std::errc::timed_out) {
    return std::unexpected(UpdaterError::io_message("等待 zyq-mcp.json 的文件锁超时，另一个操作正在修改它"));
  }
  // Any other lock failure stops a writer. A reader goes on without the lock, relying on
  // whole-file replacement.
  if (folder == LockFolder::Create) return std::unexpected(UpdaterError::io(lock.error()));
  return McpFilesLock(std::move(*config_path), std::nullopt);
}

Result<std::optional<nlohmann::json>> read_mcp_document(const McpFilesLock& lock) {
  auto text = read_text_if_present(lock.config_path());
  if (!text) return std::unexpected(text.error());
  // A missing file gives an empty optional rather than an error, so callers can tell it apart from
  // an empty object.
  if (!*text) return std::optional<nlohmann::json>();
  auto document = json::read_text<nlohmann::json>(**text);
  if (!document) return std::unexpected(UpdaterError::other("zyq-mcp.json 解析失败: " + document.error()));
  return std::optional<nlohmann::json>(std::move(*document));
}

Result<void> write_mcp_document(const McpFilesLock& lock, const nlohmann::json& document) {
  return replace_file(lock.config_path(), json::write_pretty(document));
}

Result<ServerMap> read_mcp_servers(const McpFilesLock& lock) {
  auto document = read_mcp_document(lock);
  if (!document) return std::unexpected(document.error());
  return servers_in(*document);
}

ServerMap servers_in(const std::optional<nlohmann::json>& document) {
  if (!document || !document->is_object()) return ServerMap();
  const auto servers = document->find(kServersKey);
  if (servers == document->end() || !servers->is_object()) return ServerMap();
  return servers->get<ServerMap>();
}

ServersForm servers_form(const nlohmann::json& document) {
  if (!document.is_object()) return ServersForm::TopLevelNotObject;
  const auto servers = document.find(kServersKey);
  // null and absent count as Object because putting a map there loses nothing the user kept,
  // whereas an array or a text there would be dropped.
  if (servers == document.end() || servers->is_null() || servers->is_object()) return ServersForm::Object;
  return ServersForm::ServersNotObject;
}

Result<void> write_mcp_config(const McpFilesLock& lock, ServerMap servers) {
  // Read again so that top-level keys that someone else added are kept.
  auto document = read_mcp_document(lock);
  if (!document) return std::unexpected(document.error());
  // A top level that is missing or not an object starts over as an empty object. A parse failure
  // returned above before reaching here, so such a file is left untouched.
  nlohmann::json root = *document && (*document)->is_object() ? std::move(**document) : nlohmann::json::object();
  root[kServersKey] = object_of(std::move(servers));
  return write_mcp_document(lock, root);
}

Result<ServerMap> read_mcp_disabled(const McpFilesLock& /*lock*/) {
  auto path = mcp_disabled_path();
  if (!path) return std::unexpected(path.error());
  auto text = read_text_if_present(*path);
  if (!text) return std::unexpected(text.error());
  if (!*text) return ServerMap();
  auto servers = json::read_text<std::map<std::string, nlohmann::json>>(**text);
  if (!servers) return std::unexpected(UpdaterError::other("mcp-disabled.json 解析失败: " + servers.error()));
  // Reading into a std::map makes a top level that is not an object a parse failure; the members
  // are then moved into a ServerMap.
  return ServerMap(std::make_move_iterator(servers->begin()), std::make_move_iterator(servers->end()));
}

Result<ServerMap> read_mcp_disabled_leniently(const McpFilesLock& lock) {
  auto path = mcp_disabled_path();
  if (!path) return std::unexpected(path.error());
  // Only the path's failure is passed on; any read or parse failure of the list becomes an empty
  // map.
  auto servers = read_mcp_disabled(lock);
  return servers ? std::move(*servers) : ServerMap();
}

Result<void> write_mcp_disabled(const McpFilesLock& /*lock*/, ServerMap servers) {
  auto path = mcp_disabled_path();
  if (!path) return std::unexpected(path.error());
  // Goes through the same replace_file, so a link at the list's place also stays a link.
  return replace_file(*path, json::write_pretty(object_of(std::move(servers))));
}

}  // namespace zyq::mcp
