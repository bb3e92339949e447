/*
 * Reads npm's dependency tree of one profile from its lock files, and answers where npm looks for
 * a needed package and whether a need is met or skipped. A tree either reads the profile's lock
 * files into owned_ or points at files the caller holds. take keeps, in that order, only locks
 * with a "packages" object, so the front lock is the one that names consults. entry_at parses an
 * entry once per lock and key and caches it in read_, so the pointers it returns stay valid as
 * long as the tree does. skips_optional and unmet_needs combine needs_of with where_npm_looks.
 */
#include "npm_profile/npm_tree.h"

#include <algorithm>

#include "inventory/entry_kinds.h"
#include "json/document_value.h"
#include "npm/dependency_groups.h"
#include "npm/installed_package.h"
#include "npm/npm_own_files.h"
#include "npm_profile/folder_entry.h"
#include "npm_profile/json_member.h"
#include "npm_profile/platform_fields.h"
#include "npm_profile/registry_range.h"
#include "npm_profile/tree_keys.h"

namespace zyq::npm_profile {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// A missing group is skipped. A peer counts as optional only when its peerDependenciesMeta entry
// has "optional" equal to JSON true, so a string "true" leaves it a plain peer.
std::expected<std::vector<Need>, std::string> needs_of(const Json& package) {
  // The groups whose packages npm installs for a package of its tree: never
  // its devDependencies.
  const std::pair<std::string_view, NeedKind> groups[] = {{npm::kDependencies, NeedKind::dependency},
                                                          {npm::kOptionalDependencies, NeedKind::optional},
                                                          {npm::kPeerDependencies, NeedKind::peer}};
  const Json* meta = member_of(package, "peerDependenciesMeta");
  std::vector<Need> needs;
  for (const auto& [group, kind] : groups) {
    const Json* wanted = member_of(package, group);
    if (!wanted) continue;
    if (!wanted->is_object()) return std::unexpected(std::string(group) + " 不是对象");
    for (const auto& [name, range] : wanted->items()) {
      NeedKind need = kind;
      if (kind == NeedKind::peer) {
        const Json* entry = meta ? member_of(*meta, name) : nullptr;
        const Json* optional = entry ? member_of(*entry, "optional") : nullptr;
        if (optional && *optional == true) need = NeedKind::optional_peer;
      }
      needs.push_back({name, range, need});
    }
  }
  return needs;
}

std::vector<std::string> where_npm_looks(const std::string& key, std::string_view name, NeedKind kind) {
  std::vector<std::string> keys;
  const bool peer = kind == NeedKind::peer || kind == NeedKind::optional_peer;
  // The walk starts at `key`, or at its holder for a peer, and pushes the holder's key before
  // testing for the empty holder. The profile's own node_modules is therefore the last key pushed.
  for (std::string holder = peer ? holder_of(key) : key;; holder = holder_of(holder)) {
    keys.push_back(modules_key(holder, name));
    if (holder.empty()) break;
  }
  return keys;
}

NpmTree::NpmTree(fs::path profile) : profile_(std::move(profile)) {
  std::vector<std::string_view> names;
  for (std::string_view lock : npm::kNpmLockFiles) {
    // A lock file that read_npm_file cannot read is left out.
    if (auto document = read_npm_file(profile_ / lock)) {
      owned_.push_back(std::move(*document));
      names.push_back(lock);
    }
  }
  // take runs only after owned_ is complete, because it stores &owned_[i]; pushing into owned_
  // afterwards could reallocate and leave TreeLock::file dangling.
  for (std::size_t i = 0; i < owned_.size(); ++i) take(names[i], owned_[i]);
}

NpmTree::NpmTree(fs::path profile, std::span<const NpmFile> locks) : profile_(std::move(profile)) {
  for (const NpmFile& lock : locks) {
    const auto named = std::ranges::find_if(
        npm::kNpmLockFiles, [&](std::string_view name) { return lock.path.filename() == fs::path(name).filename(); });
    // A file whose name matches none of npm's lock files is taken as package-lock.json.
    take(named != npm::kNpmLockFiles.end() ? *named : npm::kNpmPackageLock, lock);
  }
}

void NpmTree::take(std::string_view name, const NpmFile& file) {
  if (auto packages = object_at(file, json::object_members(file.text, file.top), "packages")) {
    locks_.push_back({name, &file, std::move(packages->members)});
  }
}

const Json* NpmTree::entry_at(const TreeLock& lock, std::string_view key) const {
  const json::Member* member = find_member(lock.packages, key);
  if (!member || !json::is_object(lock.file->text, member->value)) return nullptr;
  // A missing or non-object member returns before this point and is never cached. read_ is mutable
  // so that const queries can fill it.
  auto [at, added] = read_.try_emplace({&lock, std::string(key)});
  if (added) at->second = json::value_at(lock.file->text, member->value);
  return &at->second;
}

const Json* NpmTree::package_at(const TreeLock& lock, std::string_view key) const {
  const Json* entry = entry_at(lock, key);
  const Json* link = entry ? member_of(*entry, "link") : nullptr;
  // Any "link" value other than false, not only true, marks the entry as a link.
  return link && *link != false ? nullptr : entry;
}

bool NpmTree::names(const std::string& key) const {
  // With no tree lock, the folder on disk decides instead.
  if (locks_.empty()) return is_real_folder(profile_ / key);
  return entry_at(locks_.front(), key) != nullptr;
}

bool NpmTree::skips_optional(const std::string& key, std::string_view version, const Need& need) const {
  for (const std::string& candidate : where_npm_looks(key, need.name, need.kind)) {
    for (const TreeLock& lock : locks_) {
      const Json* entry = package_at(lock, candidate);
      if (!entry) continue;
      const Json* optional = member_of(*entry, "optional");
      // The first key where npm looks that any lock holds as a package decides, using the first
      // lock that holds it. Later keys and locks are not consulted.
      return (optional && *optional == true) || platform_refusal(*entry).has_value();
    }
  }
  for (const TreeLock& lock : locks_) {
    const Json* entry = package_at(lock, key);
    const Json* named = entry ? member_of(*entry, "version") : nullptr;
    const Json* optional = entry ? member_of(*entry, "optionalDependencies") : nullptr;
    const Json* range = optional ? member_of(*optional, need.name) : nullptr;
    // Both the version string and the JSON range must match exactly; "^1.0.0" does not equal
    // "1.x".
    if (named && named->is_string() && named->get_ref<const std::string&>() == version && range &&
        *range == need.range) {
      return true;
    }
  }
  return false;
}

std::vector<Need> unmet_needs(const NpmPlace& place, const std::optional<std::filesystem::path>& own_folder) {
  const std::string key = modules_key("", place.name);
  const auto package = npm::read_installed_package(own_folder.value_or(place.profile / key));
  // An unreadable package.json yields a default expected holding no needs, so nothing is reported
  // unmet.
  const auto needs = package ? needs_of(*package) : std::expected<std::vector<Need>, std::string>();
  std::vector<Need> unmet;
  if (!needs) return unmet;
  for (const Need& need : *needs) {
    if (need.kind != NeedKind::dependency && need.kind != NeedKind::peer) continue;
    const auto range = need.range.is_string() ? parse_registry_range(need.range.get_ref<const std::string&>())
                                              : std::nullopt;
    // Needs whose range is not a parseable registry range string are never reported.
    if (!range) continue;
    bool met = false;
    for (const std::string& candidate : where_npm_looks(key, need.name, need.kind)) {
      if (!inventory::exists_entry(place.profile / candidate)) continue;
      const auto version = npm::installed_version(place.profile / candidate);
      const auto read = version ? npm_read_version(*version) : std::nullopt;
      // Only the first existing entry is tested; an unreadable version there counts as unmet. When
      // no candidate exists, met stays false.
      met = read && range_accepts(*range, *read);
      break;
    }
    if (!met) unmet.push_back(need);
  }
  return unmet;
}

}  // namespace zyq::npm_profile
