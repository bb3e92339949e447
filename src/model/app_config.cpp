#include "model/app_config.h"

#include <system_error>

#include "json/json.h"
#include "platform/file_lock.h"
#include "platform/known_folders.h"
#include "platform/whole_file.h"

namespace zyq {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kConfigFolder = ".zyq";
constexpr std::string_view kConfigFileName = "plugin-updater-config.json";

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path result = path;
  result += suffix;
  return result;
}

// Keeps a settings file that failed to load beside it as "<name>.bad", so the
// next save, which replaces the file, cannot destroy the user's only copy. The
// copy is only ever replaced by a complete one, and is private like the
// settings themselves. When the file could not be read at all, a second link
// to it keeps its content instead.
void keep_bad_copy(const fs::path& path, const std::optional<std::string>& bytes) {
  const fs::path bad = with_suffix(path, ".bad");
  if (bytes) {
    (void)platform::replace_file(bad, *bytes, {.mode = platform::FileMode::owner_only});
    return;
  }
  const fs::path staging = with_suffix(path, ".bad.tmp");
  std::error_code ec;
  fs::remove(staging, ec);
  fs::create_hard_link(path, staging, ec);
  if (ec) {
    return;
  }
  fs::rename(staging, bad, ec);
}

}  // namespace

fs::path config_file_path_for(const std::optional<fs::path>& home) {
  const fs::path base = home ? *home : fs::path(".");
  return base / kConfigFolder / kConfigFileName;
}

fs::path config_file_path() { return config_file_path_for(platform::home_dir()); }

std::expected<AppConfig, std::string> parse_app_config(std::string_view text) {
  return json::read_text<AppConfig>(text);
}

std::expected<AppConfig, std::string> read_app_config_value(const nlohmann::json& value) {
  return json::read_value<AppConfig>(value);
}

AppConfig load_app_config() { return load_app_config_from(config_file_path()); }

AppConfig load_app_config_from(const fs::path& path) {
  auto bytes = platform::read_whole_file(path);
  if (!bytes) {
    const auto error = bytes.error();
    const bool absent = error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
    // A folder in the file's place holds nothing to lose: a save fails on it.
    if (!absent && error != std::errc::is_a_directory) {
      keep_bad_copy(path, std::nullopt);
    }
    return AppConfig{};
  }
  auto config = text::is_valid_utf8(*bytes) ? parse_app_config(*bytes) : std::unexpected(std::string());
  if (!config) {
    keep_bad_copy(path, *bytes);
    return AppConfig{};
  }
  // The system reads a path only up to its first NUL: a plugin folder holding
  // one would name another folder than the settings show, so none is set.
  if (config->plugin_directory.find('\0') != std::string::npos) config->plugin_directory.clear();
  return *std::move(config);
}

Result<void> save_config(const AppConfig& config) { return save_config_to(config, config_file_path()); }

Result<void> save_config_to(const AppConfig& config, const fs::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
      return std::unexpected(UpdaterError::io(ec));
    }
  }
  const std::string text = app_config_to_pretty_json(config);
  // Saves from this and from any other running copy take turns, so one save's
  // rename never races another's.
  const auto lock = platform::FileLock::acquire(with_suffix(path, ".lock"));
  if (!lock && lock.error() == std::errc::timed_out) {
    return std::unexpected(
        UpdaterError::io_message("等待 " + path.filename().string() + " 的文件锁超时，另一个操作正在修改它"));
  }
  if (!lock) {
    return std::unexpected(UpdaterError::io(lock.error()));
  }
  // The settings may hold a proxy address with its credentials.
  if (auto replaced = platform::replace_file(path, text, {.mode = platform::FileMode::owner_only}); !replaced) {
    return std::unexpected(UpdaterError::io(replaced.error()));
  }
  return {};
}

AppConfig clone_app_config(const AppConfig& config) { return config; }

std::string app_config_to_compact_json(const AppConfig& config) { return json::write_compact(config); }

std::string app_config_to_pretty_json(const AppConfig& config) { return json::write_pretty(config); }

}  // namespace zyq
