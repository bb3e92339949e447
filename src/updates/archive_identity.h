// Whether an update archive is the plugin it is to replace: the package its
// package.json names and the plugin id its plugin.manifest.json names. The
// scan lists a folder by these, so an archive that names another package or
// another plugin's id would stand in that plugin's place in the list (and
// its switch would reach the wrong folder), and one that names none would
// drop out of the list for good.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "model/updater_error.h"

namespace zyq::updates {

// What the archive must name where the installed folder names it.
struct ArchiveIdentity {
  // The package the plugin's folder holds; none for a folder that names
  // none, where any package.json goes.
  std::optional<std::string> package;
  // The plugin's id, for a folder the scan lists by its manifest; none
  // where the manifest does not say which plugin the folder is.
  std::optional<std::string> plugin_id;
};

// Checks the package.json and plugin.manifest.json that the archive carries
// at its top, taken out into `unpacked`. A file the archive does not carry
// leaves the installed one in place, and one that does not read as a JSON
// object is left to the steps that read it; otherwise a name or id that is
// missing, no text, empty or another one fails with `Other`
// "更新包名称不符: 期望 {package}，实际 {named}" or
// "更新包插件 id 不符: 期望 {id}，实际 {named}", where {named} is the text,
// "（无）", "（空）", or the JSON value followed by "（不是文本）".
Result<void> check_archive_identity(const std::filesystem::path& unpacked, const ArchiveIdentity& identity);

}  // namespace zyq::updates
