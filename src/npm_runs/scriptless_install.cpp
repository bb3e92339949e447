/*
 * Implements both steps of a script-free install and the comparison that tells what the first step
 * placed. place_without_scripts wraps npm::run_npm_install with scripts skipped as an
 * NpmListRunner and lets install_npm_packages_with drive it, so that function's checks and retries
 * apply. run_install_scripts_of hands folders to npm rebuild. placed_between compares two package
 * listings by path and file identity.
 */
#include "npm_runs/scriptless_install.h"

#include <map>

#include "platform/file_identity.h"

namespace zyq::npm_runs {

namespace fs = std::filesystem;

npm::NpmResult place_without_scripts(const std::vector<NpmPackageRequest>& named, const fs::path& root,
                                     std::string_view registry, const NpmInstallSettings& settings,
                                     npm::InstallPeers peers) {
  const NpmListRunner placing = [&](const std::vector<std::string>& arguments, const fs::path& target,
                                    std::string_view source) {
    return npm::run_npm_install(arguments, target, source, settings.time_limit, settings.on_started,
                                {.scripts = npm::InstallScripts::skip, .peers = peers}, settings.watch);
  };
  return install_npm_packages_with(placing, named, root, registry, settings);
}

npm::NpmResult run_install_scripts_of(const std::vector<fs::path>& folders, const fs::path& root,
                                      const NpmInstallSettings& settings) {
  // An empty list returns a default NpmResult without starting npm.
  if (folders.empty()) return {};
  return npm::run_npm_rebuild(folders, root, settings.time_limit, settings.on_started, settings.watch);
}

std::vector<settling::PackagePath> placed_between(const std::vector<settling::PackageEntry>& before, const std::vector<settling::PackageEntry>& after) {
  std::map<settling::PackagePath, platform::FileIdentity> was;
  for (const settling::PackageEntry& entry : before) was.emplace(entry.path, entry.identity);
  std::vector<settling::PackagePath> placed;
  for (const settling::PackageEntry& entry : after) {
    const auto found = was.find(entry.path);
    // A path that stays but is now another folder, as when npm replaced it, counts as placed;
    // paths only in `before` are never reported.
    if (found == was.end() || found->second != entry.identity) placed.push_back(entry.path);
  }
  return placed;
}

}  // namespace zyq::npm_runs
