// The package folders of a profile's node_modules at every depth, each by
// where it stands and by identity: what an undo of an npm run compares
// before and after npm. npm changes a profile package folder by package
// folder: it leaves one as it is, or retires it whole and extracts another
// in its place, so a folder whose identity is unchanged is one npm did not
// touch.
#pragma once

#include <filesystem>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_identity.h"

namespace zyq::settling {

// A package's place below a folder: "node_modules/NAME" or
// "node_modules/@SCOPE/NAME", nested as ".../node_modules/NAME" below a
// package folder, with '/' between the parts.
using PackagePath = std::string;

struct PackageEntry {
  PackagePath path;
  // The entry itself: a package folder, or a link npm made for a linked or
  // workspace package (never followed).
  platform::FileIdentity identity;
  // Where the file system records one: with the identity, it tells the
  // entry from a later one that took over its freed inode number.
  std::optional<std::int64_t> born;
  bool is_link = false;
};

// Whether `path` names the very entry that had the inode number `inode`
// and, where the file system records one, the birth time `born`. The
// device number is left out: a remount (another loop device, a container's
// restart) gives the same entries another one, and an undo is read back at
// a later start.
bool is_same_entry(const std::filesystem::path& path, std::uint64_t inode, const std::optional<std::int64_t>& born);

// Whether nothing on the way from `root` to `root`/`relative`, the entry
// itself left out, is a link, so that a step at that path stays below
// `root`. Missing folders on the way are no links.
bool no_link_above(const std::filesystem::path& root, std::string_view relative);

// Every package entry of `root`/node_modules at every depth, parents before
// what they hold (sorted by path). A link is listed and not entered; hidden
// names (".bin", npm's hidden lock, npm's retired folders) are not packages.
std::vector<PackageEntry> package_entries_in(const std::filesystem::path& root);

// The folders below `root` that hold package entries ("node_modules",
// "node_modules/@scope", "node_modules/a/node_modules", ...), parents
// first. Links are not entered.
std::vector<std::string> module_folders_in(const std::filesystem::path& root);

// Whether a digest of npm_profile_state holds device numbers: those of
// journals written before identities left them out do.
enum class StateDevices { left_out, included };

// A digest of what an npm run may change in `root`: each package entry by
// place and identity, and npm's files by content (a link by its target).
// Two equal digests say nobody changed any of it in between.
std::string npm_profile_state(const std::filesystem::path& root, StateDevices devices = StateDevices::left_out);

// Whether `name`, in a node_modules, is a scope folder's: "@" and more.
bool is_scope_name(std::string_view name);

// Whether `path` has the shape of a PackagePath as package_entries_in lists
// them: no empty, ".", ".." or hidden part, every package named below a
// "node_modules", a scope ending the path only where it is a link.
bool is_package_path(std::string_view path);

// Whether `path` is a package path below `ancestor` (a PackagePath).
bool lies_below(std::string_view path, std::string_view ancestor);

}  // namespace zyq::settling
