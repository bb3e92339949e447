#include "inventory/scan_places.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>

#include "inventory/install_targets.h"
#include "model/validate_directory.h"
#include "platform/known_folders.h"
#include "text/path_text.h"

namespace zyq::inventory {
namespace {

// The product's client kinds, each with a profile of its own.
constexpr std::array<std::string_view, 4> kProfileClients = {"web", "desktop", "cli", "mobile"};

// System-wide installations. The product's Windows installer puts plugins in
// "C:/ZYQ/plugins" (a folder at the drive's root) and in
// "C:/Program Files/ZYQ/plugins"; on Linux both live under /opt: the first as
// named, the second as a package installs itself, in lower case. Nothing is
// ever looked for relative to the working folder.
constexpr std::array<std::string_view, 2> kSystemPluginFolders = {
    "/opt/ZYQ/plugins",  // C:/ZYQ/plugins
    "/opt/zyq/plugins",  // C:/Program Files/ZYQ/plugins
};

std::string known_folder_text(const std::optional<std::filesystem::path>& folder) {
  return folder ? text::path_text(*folder) : std::string();
}

std::string joined(std::string_view base, std::string_view rest) {
  std::string text(base);
  text += rest;
  return text;
}

}  // namespace

std::vector<std::string> auto_scan_candidates(const AppConfig& settings, std::string_view home,
                                              std::string_view local) {
  std::vector<std::string> candidates;
  // A relative setting (an old settings file may hold one) names no folder
  // of the user's: it would be read against the working folder.
  if (!settings.plugin_directory.empty() && !is_relative_folder_path(settings.plugin_directory)) {
    candidates.push_back(settings.plugin_directory);
  }
  for (auto client : kProfileClients) {
    const std::string profile = joined(home, "/.zyq/profiles/") + std::string(client);
    candidates.push_back(profile);
    candidates.push_back(profile + "/plugin-sources");
  }
  candidates.push_back(joined(home, "/.zyq/profiles"));
  candidates.push_back(joined(home, "/.zyq/plugins"));
  candidates.push_back(joined(home, "/.zyq/extensions"));
  candidates.push_back(joined(local, "/ZYQ/plugins"));
  candidates.push_back(joined(local, "/ZYQ-PluginUpdater/plugins"));
  for (auto folder : kSystemPluginFolders) candidates.emplace_back(folder);
  return candidates;
}

std::vector<std::string> plugin_places(const AppConfig& settings) {
  const std::optional<std::filesystem::path> home = platform::home_dir();
  std::vector<std::string> places =
      auto_scan_candidates(settings, known_folder_text(home), known_folder_text(platform::local_app_data_dir()));
  for (std::string& target : install_targets(home, settings.plugin_directory)) {
    if (std::ranges::find(places, target) == places.end()) places.push_back(std::move(target));
  }
  return places;
}

}  // namespace zyq::inventory
