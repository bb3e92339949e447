/*
 * Both overloads share one template, so a const and a mutable list are searched the same way.
 */
#include "inventory/find_plugin.h"

#include <algorithm>
#include <string>

namespace zyq::inventory {
namespace {

// decltype(&plugins.front()) makes the result const PluginInfo* for a const vector and PluginInfo*
// otherwise; the linear search keeps the first match when ids repeat.
template <class Plugins>
auto find_in(Plugins& plugins, std::string_view plugin_id) -> Result<decltype(&plugins.front())> {
  const auto found =
      std::ranges::find_if(plugins, [&](const PluginInfo& plugin) { return plugin.manifest.id == plugin_id; });
  if (found == plugins.end()) return std::unexpected(UpdaterError::other("未找到插件: " + std::string(plugin_id)));
  return &*found;
}

}  // namespace

Result<const PluginInfo*> find_plugin(const std::vector<PluginInfo>& plugins, std::string_view plugin_id) {
  return find_in(plugins, plugin_id);
}

Result<PluginInfo*> find_plugin(std::vector<PluginInfo>& plugins, std::string_view plugin_id) {
  return find_in(plugins, plugin_id);
}

}  // namespace zyq::inventory
