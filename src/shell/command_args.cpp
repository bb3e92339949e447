/*
 * Implements the argument readers on top of the JSON value readers. Each reader looks its key up
 * with find, hands the value to a JSON reader, and wraps any failure in the command-named error
 * text that invalid builds, so every failure reads alike.
 */
#include "shell/command_args.h"

#include <fmt/format.h>

#include "json/json.h"

namespace zyq::shell {

// Arguments that are no object at all (an array, null or a discarded parse) give nothing for every
// key, so the required readers report the key as missing.
const nlohmann::json* CommandArgs::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

// A missing key still goes through invalid: key "dir" on command "scan_plugins" gives "invalid
// args `dir` for command `scan_plugins`: command scan_plugins missing required key dir".
std::string CommandArgs::missing(std::string_view key) const {
  return invalid(key, fmt::format("command {} missing required key {}", command_, key));
}

std::string CommandArgs::invalid(std::string_view key, std::string_view message) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, message);
}

template <class T>
std::expected<T, std::string> CommandArgs::read(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr) return std::unexpected(missing(key));
  auto result = json::read_value<T>(*value);
  if (!result) return std::unexpected(invalid(key, result.error()));
  return std::move(*result);
}

std::expected<std::string, std::string> CommandArgs::text(std::string_view key) const {
  return read<std::string>(key);
}

std::expected<bool, std::string> CommandArgs::flag(std::string_view key) const { return read<bool>(key); }

std::expected<std::vector<std::string>, std::string> CommandArgs::text_list(std::string_view key) const {
  return read<std::vector<std::string>>(key);
}

// Unlike the other readers, null counts as absent here and gives no port; a value the 16-bit
// reader refuses fails with that reader's text.
std::expected<std::optional<std::uint16_t>, std::string> CommandArgs::optional_port(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  auto port = json::read_value<std::uint16_t>(*value);
  if (!port) return std::unexpected(invalid(key, port.error()));
  return *port;
}

std::expected<AppConfig, std::string> CommandArgs::settings(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr) return std::unexpected(missing(key));
  auto config = read_app_config_value(*value);
  if (!config) return std::unexpected(invalid(key, config.error()));
  return std::move(*config);
}

}  // namespace zyq::shell
