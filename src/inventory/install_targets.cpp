/*
 * Profile folders under the home's .zyq/profiles come first, each passing a name filter and a
 * package.json check, then the configured folder; append_once keeps each exact text once.
 */
#include "inventory/install_targets.h"

#include <algorithm>
#include <system_error>

#include "model/validate_directory.h"
#include "text/path_text.h"
#include "text/unicode_text.h"

namespace zyq::inventory {
namespace {

namespace fs = std::filesystem;

bool holds_package_json(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / "package.json", ec);
}

// Lower-casing first means ".BAK" or ".Bak" anywhere in the name also excludes it; a leading dot
// marks a hidden folder.
bool is_offered_profile_name(const std::string& name) {
  const std::string lower = text::lower_case(name);
  return !lower.starts_with('.') && !lower.contains(".bak");
}

// Strips every trailing '/' or '\\'; only the profile entries go through it, not the configured
// folder.
std::string without_trailing_separators(std::string text) {
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

void append_once(std::vector<std::string>& list, std::string text) {
  if (std::ranges::find(list, text) == list.end()) list.push_back(std::move(text));
}

void append_profiles(std::vector<std::string>& list, const fs::path& profiles) {
  std::error_code ec;
  fs::directory_iterator it(profiles, ec);
  if (ec) return;
  // An error while stepping through the listing ends it early, keeping what was gathered;
  // is_directory follows links, so a link to a profile folder counts.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    std::error_code kind_error;
    if (!it->is_directory(kind_error)) continue;
    if (!is_offered_profile_name(text::path_text(it->path().filename()))) continue;
    if (!holds_package_json(it->path())) continue;
    append_once(list, without_trailing_separators(text::path_text(it->path())));
  }
}

}  // namespace

std::vector<std::string> install_targets(const std::optional<fs::path>& home, std::string_view plugin_directory) {
  std::vector<std::string> list;
  if (home) append_profiles(list, *home / ".zyq" / "profiles");
  const std::string configured(text::trim_white_space(plugin_directory));
  // The text is trimmed before these checks, and that trimmed text is what gets listed.
  if (!configured.empty() && !is_relative_folder_path(configured) && holds_package_json(fs::path(configured))) {
    append_once(list, configured);
  }
  return list;
}

}  // namespace zyq::inventory
