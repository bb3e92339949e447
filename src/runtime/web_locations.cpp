/*
 * Locates the web folder and a node program from environment variables, a remembered path file and
 * fixed candidate places, and derives the profile folder. find_web_dir reads home/.zyq/web-dir and
 * writes a folder found by scanning back into it, so the next call finds that folder at step 2.
 * find_node_exe uses node_version_dirs to pick one version folder under the home folder. Every
 * existence test goes through can_examine, which turns errors into false, so a path that cannot be
 * examined counts as absent.
 */
#include "runtime/web_locations.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

#include "inventory/file_text.h"
#include "platform/program_search.h"
#include "platform/whole_file.h"
#include "runtime/runtime_text.h"
#include "text/path_text.h"
#include "text/utf8.h"

namespace zyq::runtime {
namespace {

namespace fs = std::filesystem;

// Under the home folder, as the product's installer names them.
constexpr std::array<std::string_view, 3> kHomeWebCandidates = {"Quillora_Harness", "Program Files/Quillora Harness",
                                                                "Program Files (x86)/Quillora Harness"};
// The Windows build looks at the roots of drives G: and D:; a system-wide
// installation on Linux lives under /opt.
constexpr std::array<std::string_view, 1> kFixedWebCandidates = {"/opt/Quillora_Harness"};
// The Windows build looks in both Program Files folders; on Linux a Node.js
// unpacked under /opt, then the usual system places.
constexpr std::array<std::string_view, 3> kFixedNodeCandidates = {"/opt/nodejs/bin/node", "/usr/local/bin/node",
                                                                  "/usr/bin/node"};
// The remembered folder is one path; anything larger is not ours.
constexpr std::uintmax_t kWebDirFileCap = 64 * 1024;

bool can_examine(const fs::path& path) {
  std::error_code ec;
  // The error_code overload reports denied access as false rather than throwing.
  return fs::exists(path, ec);
}

// A folder qualifies exactly when apps/cli exists under it; the test does not check that it is a
// folder.
bool has_cli(const fs::path& folder) { return can_examine(folder / "apps/cli"); }

// A variable counts when it is set to valid UTF-8.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  // Invalid UTF-8 is treated like an unset variable, so every path text built from it is valid
  // UTF-8.
  if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

void remember(const fs::path& home, std::string_view folder) {
  std::error_code ec;
  // A failure to create .zyq is ignored; the write that follows then fails, and its result is
  // discarded as well.
  fs::create_directories(home / ".zyq", ec);
  (void)platform::replace_file(home / ".zyq" / "web-dir", folder, {.mode = platform::FileMode::keep});
}

enum class Remembered { Found, NotThere, Unreadable };

Remembered read_remembered(const fs::path& home, std::string& folder) {
  const fs::path file = home / ".zyq" / "web-dir";
  if (!can_examine(file)) return Remembered::NotThere;
  std::error_code ec;
  // is_regular_file follows links, so a link to a regular file passes; any size over 64 KiB or any
  // error makes the file Unreadable, which ends the whole search.
  if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) > kWebDirFileCap || ec) return Remembered::Unreadable;
  auto text = inventory::read_file_text(file);
  if (!text) return Remembered::Unreadable;
  folder = trimmed_text(*text);
  // A blank or relative text yields NotThere, so scanning goes on; callers read `folder` only
  // after Found.
  if (folder.empty() || folder.front() != '/' || !has_cli(folder)) return Remembered::NotThere;
  return Remembered::Found;
}

}  // namespace

std::optional<std::string> find_web_dir(const std::optional<fs::path>& home) {
  // An empty value, or one without apps/cli, is passed over and the search goes on to the home
  // steps.
  if (auto value = variable("ZYQ_WEB_DIR"); value && !value->empty() && has_cli(*value)) return value;
  if (!home) return std::nullopt;
  std::string remembered;
  switch (read_remembered(*home, remembered)) {
    case Remembered::Found:
      return remembered;
    case Remembered::Unreadable:
      return std::nullopt;
    case Remembered::NotThere:
      break;
  }
  // Home candidates are tried in array order, and the first hit is written back as path text.
  for (const auto candidate : kHomeWebCandidates) {
    const fs::path folder = *home / candidate;
    if (!has_cli(folder)) continue;
    const std::string text = zyq::text::path_text(folder);
    remember(*home, text);
    return text;
  }
  for (const auto candidate : kFixedWebCandidates) {
    if (!has_cli(fs::path(candidate))) continue;
    // Fixed candidates are remembered exactly as written.
    remember(*home, candidate);
    return std::string(candidate);
  }
  return std::nullopt;
}

std::vector<fs::path> node_version_dirs(const fs::path& versions) {
  std::vector<fs::path> folders;
  std::error_code ec;
  fs::directory_iterator listing(versions, ec);
  // A folder that cannot be listed gives an empty list, as does one without matching entries.
  if (ec) return folders;
  for (const auto& entry : listing) {
    std::error_code entry_error;
    // An entry whose type cannot be read is skipped rather than ending the listing.
    if (!entry.is_directory(entry_error) || entry_error) continue;
    const std::string name = text::path_text(entry.path().filename());
    // "22.3.0" and "220" pass, "21.7.1" does not.
    if (name.size() >= 2 && name.starts_with("22")) folders.push_back(entry.path());
  }
  return folders;
}

std::string find_node_exe(const std::optional<fs::path>& home) {
  if (auto value = variable("ZYQ_NODE_PATH"); value && !value->empty() && can_examine(*value)) return *value;
  if (home) {
    auto versions = node_version_dirs(*home / ".plovantix/binaries/node/versions");
    if (!versions.empty()) {
      // Paths compare by component text, so "22.9.0" ranks above "22.11.0"; when the chosen folder
      // lacks bin/node the search moves on to PATH.
      const fs::path node = *std::max_element(versions.begin(), versions.end()) / "bin/node";
      if (can_examine(node)) return text::path_text(node);
    }
  }
  // PATH is searched only when it is set and valid UTF-8.
  if (variable("PATH")) {
    for (const auto& folder : platform::search_path_folders()) {
      if (can_examine(folder / "node")) return text::path_text(folder / "node");
    }
  }
  for (const auto candidate : kFixedNodeCandidates) {
    if (can_examine(fs::path(candidate))) return std::string(candidate);
  }
  // The bare name keeps the result non-empty when nothing was found.
  return "node";
}

fs::path profile_web_dir(const std::optional<fs::path>& home) {
  const fs::path relative = ".zyq/profiles/web";
  return home ? *home / relative : relative;
}

}  // namespace zyq::runtime
