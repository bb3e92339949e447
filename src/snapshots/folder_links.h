// The links already on disk in one plugin folder's new tree: a new link
// there must not lead any of them outside of it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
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

// The links of one tree, each noted under every place its chain of links
// looks up, so that a new link is weighed against the few links whose
// chain passes its place rather than against all of them: a pack of many
// links takes time in step with their number.
class TreeLinks {
 public:
  // Every link below `folder` (names below `root`, the plugin folder being
  // the first `plugin_folder` of them), found without following any link;
  // none where the folder, or one on the way to it, is missing or is a link
  // itself, since nothing is written into it then.
  static Result<TreeLinks> in_folder(const std::filesystem::path& root, std::span<const std::string> folder,
                                     std::size_t plugin_folder);

  // The first link of the tree (by name) that stays inside the plugin
  // folder now but would lead outside once the link at `names` holds
  // `target`, joined as "a/b/c". A link that leads outside already is not
  // this link's doing; the one at `names` itself is replaced.
  std::optional<std::string> led_outside(std::span<const std::string> names, std::string_view target) const;

  // Notes the link just made at `names`, and the new chains of the links
  // that pass through it.
  void add(std::span<const std::string> names);

  // Notes the new chains of the links that pass through `names`, where a
  // link was made that is not weighed itself.
  void reroute(std::span<const std::string> names);

 private:
  TreeLinks(std::filesystem::path root, std::size_t plugin_folder);
  void note(const std::vector<std::string>& link);

  std::filesystem::path root_;
  std::size_t plugin_folder_ = 0;
  LinkNames links_;
  std::map<std::string, std::vector<std::vector<std::string>>, std::less<>> passing_;  // place -> links looking it up
};

}  // namespace zyq::snapshots
