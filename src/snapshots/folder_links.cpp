/*
 * Keeps, for one plugin folder's tree, the set of its links and an index from each place a link's
 * chain looks up on disk to the links whose chains do so. in_folder walks the folder without
 * entering links and fills both. led_outside weighs a proposed link only against the links indexed
 * under its place, adding it as a pack link. add and reroute refresh the index after a link is
 * made, so a later check sees the new chains.
 */
#include "snapshots/folder_links.h"

#include <algorithm>
#include <system_error>

#include "archive/entry_path.h"
#include "snapshots/link_chain.h"

namespace zyq::snapshots {
namespace {

namespace fs = std::filesystem;

// Returns none when the path is missing or is no link, so such entries are skipped.
std::optional<std::string> target_of(const fs::path& root, const std::vector<std::string>& names) {
  fs::path path = root;
  for (const std::string& name : names) path /= name;
  std::error_code ec;
  const fs::path target = fs::read_symlink(path, ec);
  if (ec) return std::nullopt;
  return target.native();
}

}  // namespace

TreeLinks::TreeLinks(fs::path root, std::size_t plugin_folder) : root_(std::move(root)), plugin_folder_(plugin_folder) {}

Result<TreeLinks> TreeLinks::in_folder(const fs::path& root, std::span<const std::string> folder,
                                       std::size_t plugin_folder) {
  TreeLinks tree(root, plugin_folder);
  fs::path path = root;
  for (const std::string& name : folder) {
    path /= name;
    std::error_code ec;
    // An error counts as not a folder, which also yields the empty tree.
    if (!fs::is_directory(fs::symlink_status(path, ec))) return tree;
  }
  std::error_code ec;
  // Options none: a link to a folder is listed, never entered.
  fs::recursive_directory_iterator it(path, fs::directory_options::none, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    const bool link = it->is_symlink(ec);
    if (ec) break;
    if (!link) continue;
    std::vector<std::string> names(folder.begin(), folder.end());
    // For example, folder {a,b} with entry x/y below it gives {a,b,x,y}.
    for (const fs::path& part : it->path().lexically_relative(path)) names.push_back(part.native());
    tree.links_.insert(names);
  }
  if (ec) return std::unexpected(UpdaterError::io(ec));
  // Each link is resolved from disk with no pack links, recording every place its chain looks up.
  for (const std::vector<std::string>& link : tree.links_) tree.note(link);
  return tree;
}

void TreeLinks::note(const std::vector<std::string>& link) {
  const auto now = target_of(root_, link);
  if (!now) return;
  std::vector<std::string> places;
  link_stays_inside(link, plugin_folder_, *now, {}, root_, &places);
  for (std::string& place : places) {
    std::vector<std::vector<std::string>>& passing = passing_[std::move(place)];
    // A place looked up twice by one chain, or a link noted again while it is still last, is
    // listed once.
    if (passing.empty() || passing.back() != link) passing.push_back(link);
  }
}

std::optional<std::string> TreeLinks::led_outside(std::span<const std::string> names, std::string_view target) const {
  const std::vector<std::string> at(names.begin(), names.end());
  const auto passing = passing_.find(archive::join_names(at));
  if (passing == passing_.end()) return std::nullopt;
  std::vector<std::vector<std::string>> candidates = passing->second;
  // Sorting makes "first" mean the least by name whatever the order in which links were noted.
  std::ranges::sort(candidates);
  const PackLinks made = {{archive::join_names(at), std::string(target)}};
  for (const std::vector<std::string>& link : candidates) {
    if (link == at || !links_.contains(link)) continue;
    const auto now = target_of(root_, link);
    // A link that already leads outside, or no longer exists, is not counted.
    if (!now || !link_stays_inside(link, plugin_folder_, *now, {}, root_)) continue;
    if (!link_stays_inside(link, plugin_folder_, *now, made, root_)) return archive::join_names(link);
  }
  return std::nullopt;
}

void TreeLinks::add(std::span<const std::string> names) {
  const std::vector<std::string> link(names.begin(), names.end());
  links_.insert(link);
  note(link);
  reroute(names);
}

void TreeLinks::reroute(std::span<const std::string> names) {
  const std::vector<std::string> link(names.begin(), names.end());
  const auto passing = passing_.find(archive::join_names(link));
  if (passing == passing_.end()) return;
  // Their chains now go on through the new link.
  const std::vector<std::vector<std::string>> rerouted = passing->second;
  for (const std::vector<std::string>& other : rerouted) {
    if (other != link) note(other);
  }
}

}  // namespace zyq::snapshots
