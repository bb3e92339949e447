/*
 * Formats the two argument-error texts; read_command_args puts the missing-key text inside the
 * invalid-args one as its message.
 */
#include "app/command_args.h"

#include <fmt/format.h>

namespace zyq::app {

std::string invalid_args(std::string_view command, std::string_view key, std::string_view message) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, message);
}

std::string missing_key(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

}  // namespace zyq::app
