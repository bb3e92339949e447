/*
 * Takes only package.json and the plugin manifest out of an update archive, checks the names they
 * give against the plugin's identity, then compares their versions with the expected one and picks
 * the version to record. An archive that cannot be extracted yields the fallback without error,
 * leaving the full extraction to report it.
 */
#include "updates/archive_version.h"

#include <optional>
#include <string>

#include "archive/extract.h"
#include "inventory/plugin_manifest_file.h"
#include "npm/package_json.h"
#include "npm_runs/package_names.h"
#include "updates/github_check.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPackageFile = "package.json";

// Neither is newer than the other: "v1.2.0" and "1.2.0" are one version.
bool same_version(std::string_view a, std::string_view b) {
  return !is_newer_version(a, b) && !is_newer_version(b, a);
}

}  // namespace

Result<std::string> check_archive_version(const fs::path& archive, const fs::path& scratch, std::string_view expected,
                                          VersionFiles files, const ArchiveIdentity& identity) {
  const std::string fallback(without_leading_v(expected));
  archive::ExtractOptions options;
  options.format = archive::archive_format_for(archive.native());
  options.only = {std::string(kPackageFile), inventory::kPluginManifestFileName};
  if (!archive::extract(archive, scratch, options)) return fallback;

  const fs::path package_file = scratch / kPackageFile;
  if (auto named = check_archive_identity(scratch, identity); !named) return std::unexpected(std::move(named.error()));
  const std::optional<std::string> package_version = npm::package_json_text_member(package_file, "version");
  std::optional<std::string> manifest_version;
  if (files == VersionFiles::package_and_manifest) {
    manifest_version = npm_runs::text_member_of_file(scratch / inventory::kPluginManifestFileName, "current_version");
  }
  // A version that a file leaves out, or that is not read for this kind of plugin, is nullopt and
  // skipped, so only named versions must match.
  for (const auto& named : {package_version, manifest_version}) {
    if (named && !same_version(*named, expected)) {
      return std::unexpected(
          UpdaterError::other("更新包版本不符: 期望 " + std::string(expected) + "，实际 " + *named));
    }
  }
  // With expected "v1.2.0" and a package.json naming "1.2.0", the check passes and "1.2.0" is
  // recorded.
  return package_version.value_or(fallback);
}

}  // namespace zyq::updates
