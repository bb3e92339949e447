#include "snapshots/pack_places.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "archive/entry_path.h"
#include "inventory/plugin_folder_walk.h"
#include "text/path_text.h"
#include "text/utf8.h"

namespace zyq::snapshots {
namespace {

namespace fs = std::filesystem;
using Kind = PackEntry::Kind;
using Names = std::vector<std::string>;

bool starts_with_names(std::span<const std::string> names, std::span<const std::string> prefix) {
  return names.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), names.begin());
}

inventory::TreePlace place_of(const fs::path& target, std::span<const std::string> names) {
  inventory::TreePlace place{.path = target, .names = {}};
  for (const std::string& name : names) place = place.child(name);
  return place;
}

// The directory as it would be once the pack is applied: the disk, where
// each folder the pack replaces holds the pack's entries in it and nothing
// else, and each place the pack makes anew holds what the pack puts there.
class AfterPackView final : public inventory::TreeView {
 public:
  AfterPackView(const PackContents& pack, std::set<Names> laid) : pack_(pack), laid_(std::move(laid)) {
    for (const PackEntry& entry : pack.entries) {
      for (std::size_t length = 0; length < entry.names.size(); ++length) {
        const auto folder = std::span(entry.names).first(length);
        Node& node = nodes_[archive::join_names(Names(folder.begin(), folder.end()))];
        node.kind = Kind::folder;
        node.children.insert(entry.names[length]);
      }
      // The pack names each path once (read_pack_entries): a folder entry
      // may only name a folder other entries lie in.
      if (!entry.names.empty()) nodes_.try_emplace(archive::join_names(entry.names), Node{.kind = entry.kind, .children = {}});
    }
  }

  bool is_folder(const inventory::TreePlace& place) const override {
    if (!laid_over(place)) return disk_.is_folder(place);
    const Node* node = node_at(place);
    return node != nullptr && node->kind == Kind::folder;
  }

  bool exists(const inventory::TreePlace& place) const override {
    if (!laid_over(place)) return disk_.exists(place);
    return node_at(place) != nullptr;
  }

  std::vector<std::string> folders_in(const inventory::TreePlace& folder) const override {
    if (laid_over(folder)) {
      std::vector<std::string> found;
      const Node* node = node_at(folder);
      if (node == nullptr) return found;
      for (const std::string& name : node->children) {
        if (is_folder(folder.child(name))) found.push_back(name);
      }
      return found;
    }
    // New folders come after those on disk: where a group's first plugin
    // is asked for, one already there comes first.
    std::vector<std::string> found = disk_.folders_in(folder);
    for (const std::string& name : new_children(folder)) {
      if (is_folder(folder.child(name))) found.push_back(name);
    }
    return found;
  }

  bool holds_name_starting(const inventory::TreePlace& folder, std::string_view prefix) const override {
    if (laid_over(folder)) {
      const Node* node = node_at(folder);
      return node != nullptr &&
             std::ranges::any_of(node->children, [&](const std::string& name) { return name.starts_with(prefix); });
    }
    if (disk_.holds_name_starting(folder, prefix)) return true;
    return std::ranges::any_of(new_children(folder), [&](const std::string& name) { return name.starts_with(prefix); });
  }

  // The bytes the pack writes there, read as the scan reads the file on
  // disk. The unpack writes such a file as the pack carries it, never
  // keeping a link of the folder it replaces in its place.
  Result<std::string> file_text(const inventory::TreePlace& file) const override {
    if (!laid_over(file)) return disk_.file_text(file);
    const Node* node = node_at(file);
    if (node == nullptr || node->kind != Kind::file) {
      return std::unexpected(UpdaterError::io_message("not a file the pack tells"));
    }
    auto bytes = plugin_file_bytes(pack_, archive::join_names(file.names));
    if (!bytes) return std::unexpected(bytes.error());
    auto text = text::utf8_file_text(std::move(*bytes));
    if (!text) return std::unexpected(UpdaterError::io_message(text.error()));
    return std::move(*text);
  }

  fs::path real_path(const inventory::TreePlace& place) const override { return disk_.real_path(place); }

 private:
  struct Node {
    Kind kind = Kind::folder;
    std::set<std::string> children;
  };

  // Whether the place lies in (or is) a place the pack lays over the disk.
  bool laid_over(const inventory::TreePlace& place) const {
    const std::span<const std::string> names(place.names);
    for (std::size_t length = 1; length <= names.size(); ++length) {
      const auto prefix = names.first(length);
      if (laid_.contains(Names(prefix.begin(), prefix.end()))) return true;
    }
    return false;
  }

  const Node* node_at(const inventory::TreePlace& place) const {
    const auto found = nodes_.find(archive::join_names(place.names));
    return found == nodes_.end() ? nullptr : &found->second;
  }

  // The names of the places the pack makes anew right inside `folder`.
  std::vector<std::string> new_children(const inventory::TreePlace& folder) const {
    std::vector<std::string> names;
    for (auto it = laid_.lower_bound(folder.names); it != laid_.end() && starts_with_names(*it, folder.names); ++it) {
      if (it->size() == folder.names.size() + 1 && !disk_.exists(folder.child(it->back()))) names.push_back(it->back());
    }
    return names;
  }

  inventory::DiskTreeView disk_;
  const PackContents& pack_;
  std::set<Names> laid_;
  std::map<std::string, Node, std::less<>> nodes_;  // every place the pack names or writes below
};

std::set<Names> folder_names(const inventory::PluginFolderListing& listing) {
  std::set<Names> names;
  for (const inventory::ListedFolder& found : listing.folders) names.insert(found.names);
  return names;
}

// The listed folder the entry lies in, or that a folder entry names; never
// the directory itself (the product's own entry).
std::optional<Names> listed_folder_of(const std::set<Names>& listed, const PackEntry& entry) {
  if (entry.names.empty()) return std::nullopt;
  const std::size_t longest = entry.kind == Kind::folder ? entry.names.size() : entry.names.size() - 1;
  for (std::size_t length = longest; length >= 1; --length) {
    Names folder(entry.names.begin(), entry.names.begin() + static_cast<long>(length));
    if (listed.contains(folder)) return folder;
  }
  return std::nullopt;
}

// The first place on the entry's way that is not on disk.
std::optional<Names> first_new_place(const fs::path& target, const Names& names) {
  const inventory::DiskTreeView disk;
  for (std::size_t length = 1; length <= names.size(); ++length) {
    Names place(names.begin(), names.begin() + static_cast<long>(length));
    if (!disk.exists(place_of(target, place))) return place;
  }
  return std::nullopt;
}

// Whether a folder of `folders` lies below the place `names`.
bool on_the_way_to_one(const std::set<Names>& folders, const Names& names) {
  for (auto it = folders.lower_bound(names); it != folders.end() && starts_with_names(*it, names); ++it) {
    if (it->size() > names.size()) return true;
  }
  return false;
}

std::string_view layout_text(inventory::DirectoryLayout layout) {
  switch (layout) {
    case inventory::DirectoryLayout::product_root: return "产品根目录";
    case inventory::DirectoryLayout::plain_folder: return "普通文件夹";
    case inventory::DirectoryLayout::node_modules: return "node_modules 文件夹";
  }
  return "";
}

UpdaterError layout_changed(const fs::path& target, inventory::DirectoryLayout now, inventory::DirectoryLayout after) {
  return UpdaterError::other("离线包会使插件目录从" + std::string(layout_text(now)) + "变为" +
                             std::string(layout_text(after)) + ": " + text::path_text(target));
}

UpdaterError no_longer_plugins(const std::vector<Names>& folders) {
  std::string names;
  for (const Names& folder : folders) names += (names.empty() ? "" : ", ") + archive::join_names(folder);
  return UpdaterError::other("离线包会使这些插件文件夹不再被识别为插件: " + names);
}

}  // namespace

Result<std::vector<std::vector<std::string>>> place_pack_entries(PackContents& pack, const fs::path& target) {
  const inventory::DiskTreeView disk;
  const inventory::PluginFolderListing now = inventory::list_plugin_folders(target, disk);
  const std::set<Names> listed_now = folder_names(now);

  // What the pack lays over the disk: each listed folder it writes into,
  // whole, and each place it makes anew.
  std::set<Names> laid;
  for (const PackEntry& entry : pack.entries) {
    if (entry.names.empty()) continue;
    if (auto folder = listed_folder_of(listed_now, entry)) {
      laid.insert(std::move(*folder));
    } else if (auto fresh = first_new_place(target, entry.names)) {
      laid.insert(std::move(*fresh));
    }
  }
  const inventory::PluginFolderListing after = inventory::list_plugin_folders(target, AfterPackView(pack, laid));
  const std::set<Names> listed_after = folder_names(after);

  // An entry that lies in no plugin folder, as the directory is or would
  // be, nor on the way to one, has a path no pack may hold.
  const auto somewhere_allowed = [&](const PackEntry& entry) {
    if (listed_folder_of(listed_now, entry) || listed_folder_of(listed_after, entry)) return true;
    return entry.kind == Kind::folder &&
           (on_the_way_to_one(listed_now, entry.names) || on_the_way_to_one(listed_after, entry.names));
  };
  if (!std::ranges::all_of(pack.entries, somewhere_allowed)) return std::unexpected(refused_pack_path());

  // A pack never changes what the directory is, nor removes a plugin: a
  // folder it replaces must read as a plugin again. A directory that holds
  // no plugin yet (a fresh profile, a new folder) is what the pack makes it.
  if (after.layout != now.layout && !listed_now.empty()) {
    return std::unexpected(layout_changed(target, now.layout, after.layout));
  }
  std::vector<Names> unlisted;
  std::ranges::set_difference(listed_now, listed_after, std::back_inserter(unlisted));
  if (!unlisted.empty()) return std::unexpected(no_longer_plugins(unlisted));

  std::set<Names> written;
  std::vector<PackEntry*> on_the_way;
  for (PackEntry& entry : pack.entries) {
    auto folder = listed_folder_of(listed_after, entry);
    if (folder && (listed_now.contains(*folder) || !disk.exists(place_of(target, *folder)))) {
      entry.plugin_folder = folder->size();
      written.insert(std::move(*folder));
    } else if (entry.kind == Kind::folder) {
      on_the_way.push_back(&entry);
    } else {
      return std::unexpected(refused_pack_path());
    }
  }
  for (PackEntry* entry : on_the_way) {
    const bool leads_to_one = std::ranges::any_of(written, [&](const Names& folder) {
      return folder.size() > entry->names.size() && starts_with_names(folder, entry->names);
    });
    if (!leads_to_one) return std::unexpected(refused_pack_path());
    // More names than it has: it is no plugin folder's, only on the way.
    entry->plugin_folder = entry->names.size() + 1;
  }
  return std::vector<Names>(listed_after.begin(), listed_after.end());
}

}  // namespace zyq::snapshots
