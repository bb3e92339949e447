// Reading a command's arguments from the JSON object of its call.
//
// Each command declares its arguments once, as a record of the JSON record
// layer whose keys are the camel-case argument names:
//
//   struct ScanPluginsArgs {
//     std::string directory;
//   };
//   template <>
//   struct zyq::json::Record<zyq::app::ScanPluginsArgs> {
//     using S = zyq::app::ScanPluginsArgs;
//     static constexpr auto fields = std::make_tuple(required("directory", &S::directory));
//   };
//
// The declaration order is the reading order. A `required` key must be there;
// an `optional` one (a std::optional member) may be absent or null. The
// reader of each key is the one of its member's type, so a settings record is
// read by the settings reader and a port by the u16 reader.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <tuple>

#include "json/json.h"

namespace zyq::app {

// The argument error of the command: "invalid args `{key}` for command
// `{command}`: {message}".
std::string invalid_args(std::string_view command, std::string_view key, std::string_view message);

// The message of a required key that is absent: "command {command} missing
// required key {key}".
std::string missing_key(std::string_view command, std::string_view key);

// Reads the declared keys in order and stops at the first that is absent or
// of the wrong kind; its error is the command's argument error, whose message
// is the missing-key text or the JSON reader's text.
template <json::IsRecord Args>
std::expected<Args, std::string> read_command_args(std::string_view command, const nlohmann::json& args) {
  auto read = json::read_keys_in_order<Args>(args);
  if (read) return std::move(*read);
  const json::KeyFailure& failure = read.error();
  const std::string message = failure.message ? *failure.message : missing_key(command, failure.key);
  return std::unexpected(invalid_args(command, failure.key, message));
}

// The arguments of a command that takes none.
struct NoArgs {};

}  // namespace zyq::app

template <>
struct zyq::json::Record<zyq::app::NoArgs> {
  static constexpr auto fields = std::make_tuple();
};
