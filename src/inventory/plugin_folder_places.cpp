#include "inventory/plugin_folder_places.h"

#include <vector>

namespace zyq::inventory {

std::optional<std::size_t> plugin_folder_length(std::span<const std::string> names) {
  if (names.empty()) return std::nullopt;
  if (names[0] == kNodeModules) {
    // npm keeps its own entries in node_modules under names that start
    // with a dot; no package folder does.
    if (names.size() < 2 || names[1].starts_with('.')) return std::nullopt;
    if (!names[1].starts_with('@')) return 2;
    if (names[1] == kProductScope || names.size() < 3 || names[2].starts_with('.')) return std::nullopt;
    return 3;
  }
  if (names[0] == kPluginSources && names.size() >= 3) return 2;
  return 1;
}

bool is_plugin_folder_place(std::span<const std::string> names) {
  std::vector<std::string> inside(names.begin(), names.end());
  inside.emplace_back("x");
  return plugin_folder_length(inside) == names.size();
}

}  // namespace zyq::inventory
