#include "inventory/plugin_manifest_file.h"

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>

#include "inventory/file_text.h"
#include "inventory/path_text.h"
#include "platform/whole_file.h"

namespace zyq::inventory {
namespace {

namespace fs = std::filesystem;

// A random name beside the target, so that two writers (two processes
// included) never share a temporary file and the rename stays on one file
// system.
fs::path temporary_name(const fs::path& folder) {
  std::random_device random;
  const std::uint64_t token = (static_cast<std::uint64_t>(random()) << 32) ^ random();
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(token));
  return folder / ("." + std::string(kPluginManifestFileName) + "." + hex + ".tmp");
}

}  // namespace

bool has_plugin_manifest(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(folder / kPluginManifestFileName, ec));
}

Result<PluginManifest> read_plugin_manifest(const fs::path& folder) {
  if (!has_plugin_manifest(folder)) return std::unexpected(UpdaterError::manifest_missing(path_text(folder)));
  const fs::path file = folder / kPluginManifestFileName;
  auto text = read_file_text(file);
  if (!text) return std::unexpected(text.error());
  auto manifest = parse_plugin_manifest(*text);
  if (!manifest) return std::unexpected(UpdaterError::manifest_invalid(path_text(file) + ": " + manifest.error()));
  return std::move(*manifest);
}

Result<void> write_plugin_manifest(const fs::path& folder, const PluginManifest& manifest) {
  const std::string text = serialize_plugin_manifest(manifest);
  const fs::path temporary = temporary_name(folder);
  if (auto written = platform::write_file_synced(temporary, text); !written) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return std::unexpected(UpdaterError::io(written.error()));
  }
  std::error_code ec;
  fs::rename(temporary, folder / kPluginManifestFileName, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return std::unexpected(UpdaterError::io(ec));
  }
  return {};
}

}  // namespace zyq::inventory
