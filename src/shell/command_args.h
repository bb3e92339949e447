// Reading a command's arguments from the JSON object of its call.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/app_config.h"

namespace zyq::shell {

// Each reader looks its key up and reads the value by the kind's rule. A
// missing key or a value of the wrong kind fails with the argument error
// "invalid args `{key}` for command `{command}`: {message}", where the
// message is "command {command} missing required key {key}" for a missing
// key and the JSON reader's text otherwise. Commands read their arguments in
// a fixed order and stop at the first failure.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

  // A JSON string, taken whole.
  std::expected<std::string, std::string> text(std::string_view key) const;
  // true or false.
  std::expected<bool, std::string> flag(std::string_view key) const;
  // A number from 0 to 65535; a missing key or null is no port.
  std::expected<std::optional<std::uint16_t>, std::string> optional_port(std::string_view key) const;
  // An array of strings.
  std::expected<std::vector<std::string>, std::string> text_list(std::string_view key) const;
  // A settings record, by the settings reader's rules.
  std::expected<AppConfig, std::string> settings(std::string_view key) const;

 private:
  const nlohmann::json* find(std::string_view key) const;
  std::string missing(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view message) const;

  template <class T>
  std::expected<T, std::string> read(std::string_view key) const;

  std::string_view command_;
  const nlohmann::json& args_;
};

}  // namespace zyq::shell
