// The user's settings: the record, its JSON forms and the settings file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json_fwd.hpp>

#include "json/record.h"
#include "model/updater_error.h"

namespace zyq {

// A default-constructed record is the default record that a failed load
// yields: texts empty, port 22, both flags on.
struct AppConfig {
  std::string proxy_base_url;
  std::string plugin_directory;
  bool auto_check_updates = true;
  bool backup_before_update = true;
  std::string install_registry;
  std::string server_host;
  std::uint16_t server_port = 22;
  std::string server_user;
  std::string server_key;
  std::string server_remote_dir;
  std::string server_zyq_dir;
  std::string server_update_cmd;

  bool operator==(const AppConfig&) const = default;
};

// The settings file: <home>/.zyq/plugin-updater-config.json, or the same
// under "." when the home folder is unknown. Creates nothing.
std::filesystem::path config_file_path();
std::filesystem::path config_file_path_for(const std::optional<std::filesystem::path>& home);

// Reads the settings file's text (object or array form, then only
// whitespace) or gives the reader's message.
std::expected<AppConfig, std::string> parse_app_config(std::string_view text);

// Reads the `newConfig` argument that the bridge hands over.
std::expected<AppConfig, std::string> read_app_config_value(const nlohmann::json& value);

// The start-up load: the record read from the settings file, or the default
// record on any failure, silently. A file that exists but does not load is
// first copied beside itself as "plugin-updater-config.json.bad", so the next
// save cannot destroy the user's only copy. A plugin folder holding a NUL
// counts as none.
AppConfig load_app_config();
AppConfig load_app_config_from(const std::filesystem::path& path);

// Writes the pretty form to a temporary file of a unique name beside the
// settings file, flushes it and renames it over the settings file, which gets
// mode 0600. Saves hold an flock on "plugin-updater-config.json.lock" beside
// it, so saves from any thread and from other running copies take turns.
Result<void> save_config(const AppConfig& config);
Result<void> save_config_to(const AppConfig& config, const std::filesystem::path& path);

AppConfig clone_app_config(const AppConfig& config);

// The reply of `get_config`, and the settings file's content.
std::string app_config_to_compact_json(const AppConfig& config);
std::string app_config_to_pretty_json(const AppConfig& config);

}  // namespace zyq

// The order of the fields is the declaration order of the JSON forms: the
// order the writers emit and the order of the array form's elements.
template <>
struct zyq::json::Record<zyq::AppConfig> {
  static constexpr std::string_view name = "AppConfig";
  static constexpr auto fields = std::make_tuple(
      zyq::json::required("proxy_base_url", &zyq::AppConfig::proxy_base_url),
      zyq::json::required("plugin_directory", &zyq::AppConfig::plugin_directory),
      zyq::json::required("auto_check_updates", &zyq::AppConfig::auto_check_updates),
      zyq::json::required("backup_before_update", &zyq::AppConfig::backup_before_update),
      zyq::json::with_default("install_registry", &zyq::AppConfig::install_registry),
      zyq::json::with_default("server_host", &zyq::AppConfig::server_host),
      zyq::json::with_default("server_port", &zyq::AppConfig::server_port),
      zyq::json::with_default("server_user", &zyq::AppConfig::server_user),
      zyq::json::with_default("server_key", &zyq::AppConfig::server_key),
      zyq::json::with_default("server_remote_dir", &zyq::AppConfig::server_remote_dir),
      zyq::json::with_default("server_zyq_dir", &zyq::AppConfig::server_zyq_dir),
      zyq::json::with_default("server_update_cmd", &zyq::AppConfig::server_update_cmd));
};
