/*
 * Walks a profile's node_modules to list its package entries (path, file identity, birth time,
 * whether a link) and the folders that hold packages, and hashes a profile's package tree plus
 * npm's install files into one digest. A Walker recurses through node_modules, its scope folders
 * and each real package's nested node_modules, filling whichever of its two output lists is set.
 * package_entries_in and module_folders_in each set one list and sort it, and npm_profile_state
 * builds its text from the sorted entries, so an unchanged tree gives an unchanged digest.
 * is_package_path and lies_below check the relative path shapes the walker produces.
 */
#include "npm_runs/npm_package_tree.h"

#include <algorithm>
#include <system_error>

#include "folder_tools/digests.h"
#include "npm/npm_own_files.h"
#include "platform/file_times.h"

namespace zyq::npm_runs {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kModules = "node_modules";

// An empty name counts as hidden, so once this returns false, front() may be read.
bool is_hidden(std::string_view name) { return name.empty() || name.front() == '.'; }

// root is held by reference and must outlive the Walker; a null output pointer means that list is
// not filled.
struct Walker {
  const fs::path& root;
  std::vector<PackageEntry>* packages = nullptr;
  std::vector<std::string>* folders = nullptr;

  // One folder holding packages: node_modules or a scope folder in it.
  void walk_modules(const std::string& relative) {
    if (folders) folders->push_back(relative);
    std::error_code ec;
    // A folder that cannot be opened leaves ec set, so the loop adds no names and no error is
    // reported.
    fs::directory_iterator it(root / relative, ec);
    std::vector<std::string> names;
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    // Sorting the names makes the walk order independent of the order the directory returns them
    // in.
    std::ranges::sort(names);
    // Any folder whose path does not end in node_modules is a scope folder; inside one, an "@"
    // name is taken as a package, not another scope.
    const bool in_scope = relative.ends_with(kModules) == false;
    for (const std::string& name : names) {
      if (is_hidden(name)) continue;
      const std::string path = relative + "/" + name;
      // symlink_status does not follow links, so a linked package is recorded as a link and its
      // target is never walked.
      const fs::file_status status = fs::symlink_status(root / path, ec);
      if (ec) continue;
      if (!in_scope && name.front() == '@' && fs::is_directory(status)) {
        walk_modules(path);
        continue;
      }
      if (!fs::is_directory(status) && !fs::is_symlink(status)) continue;
      // An entry whose identity cannot be read is skipped together with everything nested below
      // it.
      const auto identity = platform::file_identity(root / path);
      if (!identity) continue;
      if (packages) packages->push_back({path, *identity, platform::birth_time_ns(root / path), fs::is_symlink(status)});
      if (fs::is_symlink(status)) continue;
      const std::string nested = path + "/" + std::string(kModules);
      // Only a real nested node_modules folder is walked, e.g. "node_modules/a/node_modules"; a
      // link there is not followed.
      if (fs::is_directory(fs::symlink_status(root / nested, ec)) && !ec) walk_modules(nested);
    }
  }
};

}  // namespace

std::vector<PackageEntry> package_entries_in(const fs::path& root) {
  std::vector<PackageEntry> packages;
  std::error_code ec;
  // With no node_modules, or a link in its place, the list is empty.
  if (!fs::is_directory(fs::symlink_status(root / kModules, ec))) return packages;
  Walker{.root = root, .packages = &packages}.walk_modules(std::string(kModules));
  std::ranges::sort(packages, {}, &PackageEntry::path);
  return packages;
}

std::vector<std::string> module_folders_in(const fs::path& root) {
  std::vector<std::string> folders;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(root / kModules, ec))) return folders;
  Walker{.root = root, .folders = &folders}.walk_modules(std::string(kModules));
  std::ranges::sort(folders);
  return folders;
}

// The entries match when the identity matches and, where a birth time was recorded, the birth time
// matches too; with no recorded birth time the identity alone decides.
bool is_same_entry(const fs::path& path, const platform::FileIdentity& identity, const std::optional<std::int64_t>& born) {
  if (platform::file_identity(path) != identity) return false;
  return !born || platform::birth_time_ns(path) == born;
}

std::string npm_profile_state(const fs::path& root) {
  std::string state;
  // Each entry adds a line "path device inode born", e.g. "node_modules/a 2049 1234 -" when no
  // birth time is recorded.
  for (const PackageEntry& entry : package_entries_in(root)) {
    state += entry.path + " " + std::to_string(entry.identity.device) + " " + std::to_string(entry.identity.inode) + " " +
             (entry.born ? std::to_string(*entry.born) : "-") + "\n";
  }
  // Each install file adds its name, then "link {target}" when it is a link, then its digest,
  // "absent" or "unreadable", so any change in these files changes the state.
  for (std::string_view name : npm::kNpmInstallFiles) {
    const fs::path file = root / name;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(file, ec);
    state += std::string(name) + " ";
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

// For example "node_modules/a/node_modules/@s/b" passes, while "node_modules/@s" (a scope with no
// name) and "node_modules/.bin" fail.
bool is_package_path(std::string_view path) {
  // node_modules (/@scope)? /name, repeated.
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::size_t i = 0;
  while (i < parts.size()) {
    if (parts[i] != kModules || i + 1 >= parts.size()) return false;
    ++i;
    // A lone "@" is not taken as a scope and is then refused as a name by the '@' check below.
    if (parts[i].size() > 1 && parts[i].front() == '@') {
      if (i + 1 >= parts.size()) return false;
      ++i;
    }
    const std::string_view name = parts[i];
    if (is_hidden(name) || name == kModules || name.front() == '@') return false;
    ++i;
  }
  // This catches empty parts such as "node_modules//a", plus "." and ".." and embedded NULs, which
  // the shape loop alone lets through in scope positions.
  for (std::string_view part : parts) {
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) return false;
  }
  return !parts.empty();
}

bool lies_below(std::string_view path, std::string_view ancestor) {
  // "node_modules/a/x" lies below "node_modules/a", but "node_modules/ab" and "node_modules/a"
  // itself do not.
  return path.size() > ancestor.size() && path.starts_with(ancestor) && path[ancestor.size()] == '/';
}

}  // namespace zyq::npm_runs
