// Where a link of an offline pack leads once it is made: through the
// pack's own links and those already on disk, link after link.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zyq::snapshots {

// The pack's links by where they land ("a/b/c"), with their targets as
// stored; each replaces whatever is at its name on disk.
using PackLinks = std::map<std::string, std::string, std::less<>>;

// Whether the link at `names` (below `root`) holding `target` leads to its
// plugin folder (the first `plugin_folder` of `names`) or a place inside
// it without ever leaving it on the way, resolving every link it passes
// through: the pack's own, else one on disk below `root`. An absolute
// target anywhere on the chain, one holding NUL or "\", an empty one and a
// chain that does not end (a loop) lead nowhere allowed. Every place the
// chain looks up on disk (joined as "a/b/c") is added to `looked_up` when
// given: a link made at none of them leaves the chain as it is.
bool link_stays_inside(std::span<const std::string> names, std::size_t plugin_folder, std::string_view target,
                       const PackLinks& pack_links, const std::filesystem::path& root,
                       std::vector<std::string>* looked_up = nullptr);

}  // namespace zyq::snapshots
