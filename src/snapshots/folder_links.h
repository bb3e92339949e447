// The links already on disk in one plugin folder: a new link there must
// not lead any of them outside of it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/updater_error.h"

namespace zyq::snapshots {

// Links by their names below the plugin directory.
using LinkNames = std::set<std::vector<std::string>>;

// Every link below `folder` (names below `root`), found without following
// any link; none where the folder, or one on the way to it, is missing or
// is a link itself, since nothing is written into it then.
Result<LinkNames> links_in_folder(const std::filesystem::path& root, std::span<const std::string> folder);

// The first of `on_disk` (links in the plugin folder made of the first
// `plugin_folder` of `names`) that stays inside it now but would lead
// outside once the link at `names` holds `target`, joined as "a/b/c". A
// link that leads outside already is not this link's doing; the one at
// `names` itself is replaced.
std::optional<std::string> link_led_outside(std::span<const std::string> names, std::size_t plugin_folder,
                                            std::string_view target, const LinkNames& on_disk,
                                            const std::filesystem::path& root);

}  // namespace zyq::snapshots
