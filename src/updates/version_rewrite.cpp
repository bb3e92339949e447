/*
 * Records a plugin's new version once an update has put its files in place. write_plugin_version
 * edits the plugin folder itself: its manifest when it has one, else its package.json.
 * rewrite_profile_versions finds the pnpm profile that holds the folder and, under the profile's
 * install lock, raises the plugin's dependency range in the profile's package.json and then
 * rewrites its version in pnpm-lock.yaml through rewrite_lock_text. The lock file is edited as
 * text by replace_tokens, whose boundary checks keep longer names and longer versions untouched. A
 * failed read of a profile file returns quietly and a failed write is only logged, so that file
 * stays as it was.
 */
#include "updates/version_rewrite.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>

#include "diagnostics/log.h"
#include "folder_tools/install_lock.h"
#include "inventory/file_text.h"
#include "inventory/plugin_manifest_file.h"
#include "json/document_spans.h"
#include "json/json.h"
#include "model/semver.h"
#include "npm/npm_own_files.h"
#include "npm/package_json.h"
#include "platform/whole_file.h"
#include "text/path_text.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;

// Reads are capped at the same size limit npm file edits use, so an oversized file fails here
// instead of being loaded.
Result<std::string> read_text_file(const fs::path& path) {
  return inventory::read_file_text(path, npm::kNpmFileEditLimit);
}

bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("._-@/~").find(c) != std::string_view::npos;
}

bool is_version_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view(".-+_").find(c) != std::string_view::npos;
}

// A token may begin after whitespace, a quote or an opening bracket or comma, as keys and values
// sit in lock files.
bool is_gap(char c) { return std::string_view(" \t\r\n'\"(,[{").find(c) != std::string_view::npos; }

// A package name starts a token after a gap or the line's start, or after
// a "/" that itself starts the token (the "/name@1.0.0" keys of older lock
// files), never inside a longer name such as "@scope/name" or "x-name".
bool starts_name_token(std::string_view text, std::size_t at) {
  if (at == 0) return true;
  const char before = text[at - 1];
  if (is_gap(before)) return true;
  if (before == '/') return at == 1 || is_gap(text[at - 2]);
  return !is_name_character(before);
}

bool starts_word(std::string_view text, std::size_t at) {
  // The cast to unsigned char keeps std::isalnum defined for bytes above 127, such as UTF-8 text.
  return at == 0 || !(std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_');
}

// The end of the text also ends a version, so a match at the very end is accepted.
bool ends_version_token(std::string_view text, std::size_t at) { return at >= text.size() || !is_version_character(text[at]); }

// Replaces every occurrence of `head + old + tail` by `head + new + tail`
// where `head` starts as `starts` demands and the old version is not just
// the beginning of a longer version.
std::string replace_tokens(std::string_view text, std::string_view head, std::string_view old_version,
                           std::string_view tail, std::string_view new_version,
                           const std::function<bool(std::string_view, std::size_t)>& starts) {
  const std::string needle = std::string(head) + std::string(old_version) + std::string(tail);
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    // The search resumes one byte after each hit, so a hit overlapping text already replaced is
    // skipped.
    if (at < from) continue;
    const std::size_t version_end = at + head.size() + old_version.size();
    // The version-end check runs only without a tail; a non-empty tail already bounds the version.
    if (!starts(text, at) || (tail.empty() && !ends_version_token(text, version_end))) continue;
    out.append(text.substr(from, at - from));
    out.append(head);
    out.append(new_version);
    out.append(tail);
    from = at + needle.size();
  }
  out.append(text.substr(from));
  return out;
}

// A package.json written back pretty with sorted keys, its byte order mark
// kept as it was.
std::string package_json_text(const npm::PackageJson& package) {
  const std::string text = json::write_pretty(package.value);
  // The byte order mark is written back only when the file began with one.
  return package.byte_order_mark ? std::string(json::kUtf8Bom) + text : text;
}

bool is_semver(std::string_view version) { return parse_semver(version).has_value(); }

void rewrite_profile_package(const fs::path& file, std::string_view plugin_id, std::string_view old_version,
                             std::string_view new_version) {
  auto package = npm::read_package_json(file, npm::kNpmFileEditLimit);
  if (!package) return;
  auto dependencies = package->value.find("dependencies");
  if (dependencies == package->value.end() || !dependencies->is_object()) return;
  auto entry = dependencies->find(std::string(plugin_id));
  if (entry == dependencies->end() || !entry->is_string()) return;
  // A non-semantic old version leaves the entry as it was, even when it is found.
  if (!is_semver(old_version)) return;
  auto raised = npm_profile::raised_dependency_range(entry->get_ref<const std::string&>(), new_version);
  // No raised range means the entry is left untouched and nothing is written.
  if (!raised) return;
  *entry = std::move(*raised);
  if (auto written = platform::replace_file(file, package_json_text(*package), {.mode = platform::FileMode::keep});
      !written) {
    diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Warn,
        "无法写入 " + text::path_text(file) + ": " + written.error().message());
  }
}

void rewrite_profile_lock(const fs::path& file, std::string_view plugin_id, std::string_view old_version,
                          std::string_view new_version) {
  auto text = read_text_file(file);
  if (!text) return;
  // Checked after the read, so an unreadable lock file and a no-op change both end without
  // writing.
  if (old_version.empty() || new_version.empty() || old_version == new_version) return;
  const std::string rewritten = rewrite_lock_text(*text, plugin_id, old_version, new_version);
  if (auto written = platform::replace_file(file, rewritten, {.mode = platform::FileMode::keep});
      !written) {
    diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Warn,
        "无法写入 " + text::path_text(file) + ": " + written.error().message());
  }
}

}  // namespace

std::string rewrite_lock_text(std::string_view text, std::string_view plugin_id, std::string_view old_version,
                              std::string_view new_version) {
  const std::string id(plugin_id);
  std::string out = replace_tokens(text, id + "@", old_version, "", new_version, starts_name_token);
  out = replace_tokens(out, id + ": ^", old_version, "", new_version, starts_name_token);
  // These tails bound the version themselves, and starts_word only requires that "version: " is
  // not preceded by a letter, digit or underscore.
  out = replace_tokens(out, "version: ", old_version, "(react", new_version, starts_word);
  return replace_tokens(out, "version: ", old_version, "(@quillora", new_version, starts_word);
}

Result<void> write_plugin_version(const fs::path& plugin_folder, std::string_view new_version) {
  const fs::path file = plugin_folder / "package.json";
  std::error_code ec;
  // symlink_status counts a link as present even when its target is gone; a status error leaves
  // `exists` false, so the file counts as absent.
  const bool has_package = fs::exists(fs::symlink_status(file, ec));
  if (inventory::has_plugin_manifest(plugin_folder)) {
    // A package.json beside the manifest is node's to read when the plugin
    // loads: one that does not read as a JSON object is refused as it is
    // where the version goes into it.
    if (has_package) {
      // The package is read here only to refuse a broken one; its parsed value is dropped and the
      // file is not changed on this path.
      if (auto package = npm::read_package_json(file, npm::kNpmFileEditLimit); !package) {
        return std::unexpected(package.error());
      }
    }
    auto manifest = inventory::read_plugin_manifest(plugin_folder);
    if (!manifest) return std::unexpected(manifest.error());
    manifest->current_version = std::string(new_version);
    return inventory::write_plugin_manifest(plugin_folder, *manifest);
  }
  if (!has_package) {
    // With no manifest and no package.json there is nowhere to write the version.
    return std::unexpected(UpdaterError::manifest_missing(text::path_text(plugin_folder)));
  }
  auto package = npm::read_package_json(file, npm::kNpmFileEditLimit);
  if (!package) return std::unexpected(package.error());
  package->value["version"] = std::string(new_version);
  if (auto written = platform::replace_file(file, package_json_text(*package), {.mode = platform::FileMode::keep});
      !written) {
    return std::unexpected(UpdaterError::io(written.error()));
  }
  return {};
}

void rewrite_profile_versions(const fs::path& plugin_folder, std::string_view plugin_id, std::string_view old_version,
                              std::string_view new_version, ProfileLock profile_lock) {
  // A folder outside any pnpm profile has no profile records to change.
  const auto profile = npm_profile::pnpm_profile_folder_of(plugin_folder);
  if (!profile) return;
  std::optional<platform::FileLock> held;
  if (profile_lock == ProfileLock::take) {
    auto lock = folder_tools::lock_install_target(*profile);
    // When the install lock cannot be taken, neither profile file is touched.
    if (!lock) return;
    held = std::move(*lock);
  }
  // `held` keeps the lock until the function returns, so both files change under it, the package
  // before the lock file.
  rewrite_profile_package(*profile / "package.json", plugin_id, old_version, new_version);
  rewrite_profile_lock(*profile / "pnpm-lock.yaml", plugin_id, old_version, new_version);
}

}  // namespace zyq::updates
