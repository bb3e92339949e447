// Argument records that several commands share. A record that only one
// command reads stands beside that command's body.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "json/codec.h"
#include "json/record.h"

namespace zyq::app {

// A path the page hands over. The system reads a path only up to its first
// NUL, so a text holding one names another, shorter path than the one the
// reply and the settings would name: reading the argument refuses it, before
// any body reads or writes a file.
struct PathArg {
  std::string text;
};

// The reader's message for such a path, inside the argument error.
inline constexpr std::string_view kPathHoldsNul = "路径中含有 NUL 字符";

struct PluginIdArgs {
  std::string plugin_id;
};

struct PathArgs {
  PathArg path;
};

}  // namespace zyq::app

template <>
struct zyq::json::Codec<zyq::app::PathArg> {
  static bool read(ValueReader& reader, const nlohmann::json& value, zyq::app::PathArg& out, Flag flags) {
    if (!Codec<std::string>::read(reader, value, out.text, flags)) return false;
    if (out.text.find('\0') == std::string::npos) return true;
    return reader.fail(std::string(zyq::app::kPathHoldsNul));
  }
};

template <>
struct zyq::json::Record<zyq::app::PluginIdArgs> {
  using S = zyq::app::PluginIdArgs;
  static constexpr auto fields = std::make_tuple(required("pluginId", &S::plugin_id));
};

template <>
struct zyq::json::Record<zyq::app::PathArgs> {
  using S = zyq::app::PathArgs;
  static constexpr auto fields = std::make_tuple(required("path", &S::path));
};
