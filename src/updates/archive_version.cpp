#include "updates/archive_version.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "archive/extract.h"
#include "inventory/file_text.h"
#include "inventory/plugin_manifest_file.h"
#include "json/json.h"
#include "updates/github_check.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPackageFile = "package.json";

// The text under `key` of the file's top-level object, when there is one.
std::optional<std::string> named_version(const fs::path& file, std::string_view key) {
  auto text = inventory::read_file_text(file);
  if (!text) return std::nullopt;
  auto value = json::read_text<nlohmann::json>(*text);
  if (!value || !value->is_object()) return std::nullopt;
  const auto found = value->find(key);
  if (found == value->end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return found->get<std::string>();
}

// Neither is newer than the other: "v1.2.0" and "1.2.0" are one version.
bool same_version(std::string_view a, std::string_view b) {
  return !is_newer_version(a, b) && !is_newer_version(b, a);
}

}  // namespace

Result<std::string> check_archive_version(const fs::path& archive, const fs::path& scratch, std::string_view expected,
                                          VersionFiles files) {
  const std::string fallback(without_leading_v(expected));
  archive::ExtractOptions options;
  options.format = archive::archive_format_for(archive.native());
  options.only = {std::string(kPackageFile), inventory::kPluginManifestFileName};
  if (!archive::extract(archive, scratch, options)) return fallback;

  const std::optional<std::string> package_version = named_version(scratch / kPackageFile, "version");
  std::optional<std::string> manifest_version;
  if (files == VersionFiles::package_and_manifest) {
    manifest_version = named_version(scratch / inventory::kPluginManifestFileName, "current_version");
  }
  for (const auto& named : {package_version, manifest_version}) {
    if (named && !same_version(*named, expected)) {
      return std::unexpected(
          UpdaterError::other("更新包版本不符: 期望 " + std::string(expected) + "，实际 " + *named));
    }
  }
  return package_version.value_or(fallback);
}

}  // namespace zyq::updates
