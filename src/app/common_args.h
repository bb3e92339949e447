// Argument records that several commands share. A record that only one
// command reads stands beside that command's body.
#pragma once

#include <string>
#include <tuple>

#include "json/record.h"

namespace zyq::app {

struct PluginIdArgs {
  std::string plugin_id;
};

struct PathArgs {
  std::string path;
};

}  // namespace zyq::app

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
