/*
 * Lists a profile's node_modules tree and checks paths against its shape. Walker recurses through
 * each node_modules and scope folder, recording package entries or the folders holding them,
 * depending on which output pointer is set. package_entries_in and module_folders_in each run one
 * walk, then sort its result. npm_profile_state turns the entry list and npm's own files into one
 * SHA-256 text. is_same_entry, no_link_above, is_package_path and lies_below are standalone checks
 * on paths and identities.
 */
#include "settling/npm_package_tree.h"

#include <algorithm>
#include <system_error>

#include "folder_tools/digests.h"
#include "npm/npm_own_files.h"
#include "platform/file_times.h"

namespace zyq::settling {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kModules = "node_modules";

// An empty part counts as hidden, so is_package_path rejects paths with "//" or a trailing '/'.
bool is_hidden(std::string_view name) { return name.empty() || name.front() == '.'; }

struct Walker {
  const fs::path& root;
  // Exactly one of the two outputs is set per walk; a null one is skipped.
  std::vector<PackageEntry>* packages = nullptr;
  std::vector<std::string>* folders = nullptr;

  // One folder holding packages: a node_modules, or a scope folder in one
  // (`in_scope`), whose names are all packages.
  void walk_modules(const std::string& relative, bool in_scope) {
    if (folders) folders->push_back(relative);
    std::error_code ec;
    fs::directory_iterator it(root / relative, ec);
    std::vector<std::string> names;
    // A listing error ends the loop quietly, so an unreadable folder contributes only the names
    // read before the error.
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    std::ranges::sort(names);
    for (const std::string& name : names) {
      if (is_hidden(name)) continue;
      const std::string path = relative + "/" + name;
      const fs::file_status status = fs::symlink_status(root / path, ec);
      if (ec) continue;
      // A scope folder that is a link is listed as an entry of its own, and
      // not entered.
      if (!in_scope && is_scope_name(name) && fs::is_directory(status)) {
        walk_modules(path, true);
        continue;
      }
      // Plain files are skipped, but links of any target are kept as entries.
      if (!fs::is_directory(status) && !fs::is_symlink(status)) continue;
      const auto identity = platform::file_identity(root / path);
      if (!identity) continue;
      // Entries whose identity cannot be read are dropped with their whole subtree.
      if (packages) packages->push_back({path, *identity, platform::birth_time_ns(root / path), fs::is_symlink(status)});
      if (fs::is_symlink(status)) continue;
      const std::string nested = path + "/" + std::string(kModules);
      if (fs::is_directory(fs::symlink_status(root / nested, ec)) && !ec) walk_modules(nested, false);
    }
  }
};

}  // namespace

std::vector<PackageEntry> package_entries_in(const fs::path& root) {
  std::vector<PackageEntry> packages;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(root / kModules, ec))) return packages;
  Walker{.root = root, .packages = &packages}.walk_modules(std::string(kModules), false);
  // Per-folder sorting is not path order: with siblings "a" and "a-b", the walk emits
  // "node_modules/a/node_modules/x" before "node_modules/a-b", but '-' sorts below '/', so this
  // sort swaps them.
  std::ranges::sort(packages, {}, &PackageEntry::path);
  return packages;
}

std::vector<std::string> module_folders_in(const fs::path& root) {
  std::vector<std::string> folders;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(root / kModules, ec))) return folders;
  Walker{.root = root, .folders = &folders}.walk_modules(std::string(kModules), false);
  std::ranges::sort(folders);
  return folders;
}

bool is_same_entry(const fs::path& path, std::uint64_t inode, const std::optional<std::int64_t>& born) {
  const auto identity = platform::file_identity(path);
  if (!identity || identity->inode != inode) return false;
  // With no recorded birth time the inode alone decides; a recorded time that can no longer be
  // read counts as a mismatch.
  return !born || platform::birth_time_ns(path) == born;
}

bool no_link_above(const fs::path& root, std::string_view relative) {
  // For "node_modules/a/node_modules/b" this checks "node_modules", "node_modules/a" and
  // "node_modules/a/node_modules", but not the entry itself.
  for (std::size_t slash = relative.find('/'); slash != std::string_view::npos; slash = relative.find('/', slash + 1)) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(root / relative.substr(0, slash), ec);
    if (fs::is_symlink(status)) return false;
    // Once a prefix is missing, nothing deeper can exist, so no link can follow.
    if (!fs::exists(status)) return true;
  }
  return true;
}

std::string npm_profile_state(const fs::path& root, StateDevices devices) {
  std::string state;
  for (const PackageEntry& entry : package_entries_in(root)) {
    state += entry.path + " ";
    if (devices == StateDevices::included) state += std::to_string(entry.identity.device) + " ";
    state += std::to_string(entry.identity.inode) + " " + (entry.born ? std::to_string(*entry.born) : "-") + "\n";
  }
  for (std::string_view name : npm::kNpmInstallFiles) {
    const fs::path file = root / name;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(file, ec);
    state += std::string(name) + " ";
    // symlink_status counts even a dangling link as existing, so it still reaches the digest step
    // and may end as "unreadable".
    if (fs::is_symlink(status)) state += "link " + fs::read_symlink(file, ec).string() + " ";
    if (!fs::exists(status)) {
      state += "absent";
    } else if (auto digest = folder_tools::sha256_file(file)) {
      state += *digest;
    } else {
      state += "unreadable";
    }
    state += "\n";
  }
  return folder_tools::sha256_text(state);
}

// A bare "@" is not a scope.
bool is_scope_name(std::string_view name) { return name.size() > 1 && name.front() == '@'; }

bool is_package_path(std::string_view path) {
  // (node_modules (@scope)? name)+, or a scope alone at the end: one that
  // is a link, listed and not entered.
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (std::ranges::any_of(parts, [](std::string_view part) { return part.find('\0') != std::string_view::npos; })) {
    return false;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Trace "node_modules/@s/a/node_modules/b": i=0 matches, i=1 is a scope, i=2 "a" is checked,
    // then i=3 and i=4 repeat this.
    if (parts[i] != kModules || ++i >= parts.size()) return false;
    if (is_scope_name(parts[i]) && ++i >= parts.size()) return true;
    // Any name that is not hidden, a nested "node_modules" too: the walk
    // lists what stands there.
    if (is_hidden(parts[i])) return false;
  }
  return true;
}

bool lies_below(std::string_view path, std::string_view ancestor) {
  // The '/' check keeps "node_modules/ab" from counting as below "node_modules/a".
  return path.size() > ancestor.size() && path.starts_with(ancestor) && path[ancestor.size()] == '/';
}

}  // namespace zyq::settling
