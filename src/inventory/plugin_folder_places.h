// Where a plugin folder can lie inside a plugin directory, by the layouts
// the scan knows: in a profile or product folder node_modules/NAME,
// node_modules/@scope/NAME and plugin-sources/NAME; in a plain folder a top
// folder (a group of plugins included). Names are a path's components
// relative to the plugin directory, without "." or "..".
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zyq::inventory {

inline constexpr std::string_view kNodeModules = "node_modules";
inline constexpr std::string_view kPluginSources = "plugin-sources";
// The product's own scope holds the product, never plugins.
inline constexpr std::string_view kProductScope = "@quillora-ai";

// How many leading names make the plugin folder that the path lies in or
// is, or none where no plugin folder can be: at the top level itself,
// directly in node_modules or a scope folder, in npm's own entries there
// (node_modules/.bin, node_modules/.package-lock.json and every other
// node_modules/.NAME), and in the product's scope. Below plugin-sources a
// path of three names or more lies in plugin-sources/NAME; plugin-sources
// itself is a top folder.
std::optional<std::size_t> plugin_folder_length(std::span<const std::string> names);

// Whether the path names a plugin folder itself in some layout.
bool is_plugin_folder_place(std::span<const std::string> names);

}  // namespace zyq::inventory
