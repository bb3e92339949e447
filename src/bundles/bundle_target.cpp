/*
 * Picks the profile folder that bundle plugins go into and looks up packages under its
 * node_modules; nothing is created.
 */
#include "bundles/bundle_target.h"

#include <system_error>

#include "model/validate_directory.h"
#include "npm/installed_package.h"
#include "npm/npm_own_files.h"
#include "platform/known_folders.h"
#include "text/unicode_text.h"

namespace zyq::bundles {
namespace {

namespace fs = std::filesystem;

fs::path package_folder(const fs::path& folder, std::string_view name) {
  // Because fs::path splits on "/", a scoped name such as "@s/p" becomes node_modules/@s/p.
  return folder / "node_modules" / fs::path(name);
}

}  // namespace

std::string bundle_target_dir(const AppConfig& settings) {
  // A relative setting counts as none: it would resolve against the working
  // folder.
  std::string configured(text::trim_white_space(settings.plugin_directory));
  if (is_relative_folder_path(configured)) configured.clear();
  std::error_code ec;
  // A filesystem error is written to ec and counts as "not a folder", so the next candidate is
  // tried.
  if (!configured.empty() && fs::is_directory(configured, ec)) return configured;
  if (const std::optional<fs::path> home = platform::home_dir()) {
    const fs::path desktop = *home / ".zyq" / "profiles" / "desktop";
    if (fs::is_directory(desktop, ec)) return desktop.string();
  }
  // When neither candidate is a folder, the configured text is returned as it is, possibly empty.
  return configured;
}

bool package_installed(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  return fs::is_regular_file(package_folder(folder, name) / npm::kNpmPackageFile, ec);
}

std::optional<std::string> installed_package_version(const fs::path& folder, std::string_view name) {
  const auto version = npm::installed_version(package_folder(folder, name));
  if (!version) return std::nullopt;
  const std::string_view trimmed = text::trim_white_space(*version);
  // A blank version, e.g. "  ", gives none, the same as a missing one.
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace zyq::bundles
