#include "snapshots/snapshot_apply.h"

#include <filesystem>

#include "snapshots/snapshot_compare.h"
#include "text/unicode_text.h"

namespace zyq::snapshots {
namespace {

constexpr std::size_t kFailureDetailChars = 200;

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// What the result names as installed: the name, and the version as the file
// has it when it says anything.
std::string shown_spec(const SnapshotEntry& entry) {
  if (!text::has_visible_text(entry.version)) return entry.npm_name;
  return entry.npm_name + "@" + entry.version;
}

SnapshotApplyItem install_entry(const SnapshotEntry& entry, const std::string& plugin_directory,
                                std::string_view registry, const updates::NpmInstallSettings& settings) {
  SnapshotApplyItem item{.id = entry.id, .name = entry.name};
  if (!text::has_visible_text(entry.npm_name)) {
    item.status = "skipped";
    item.detail = std::string(kNoNpmNameDetail);
    return item;
  }
  auto installed = updates::install_npm_package(entry.npm_name, std::filesystem::path(plugin_directory), registry,
                                                entry.version, settings);
  if (installed) {
    item.status = "installed";
    item.detail = "已安装 " + shown_spec(entry);
  } else {
    item.status = "failed";
    item.detail = tail_chars(installed.error(), kFailureDetailChars);
  }
  return item;
}

}  // namespace

std::string tail_chars(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  std::size_t at = text.size();
  while (at > 0) {
    --at;
    if (is_continuation_byte(text[at])) continue;
    if (++seen == count) return std::string(text.substr(at));
  }
  return std::string(text);
}

Result<std::vector<SnapshotApplyItem>> apply_snapshot(const std::string& plugin_directory, const std::string& path,
                                                      std::string_view registry,
                                                      const updates::NpmInstallSettings& settings) {
  auto preview = compare_snapshot(plugin_directory, path);
  if (!preview) return std::unexpected(preview.error());
  const std::string_view trimmed_registry = text::trim_white_space(registry);
  std::vector<SnapshotApplyItem> items;
  items.reserve(preview->missing.size());
  for (const SnapshotEntry& entry : preview->missing) {
    items.push_back(install_entry(entry, plugin_directory, trimmed_registry, settings));
  }
  return items;
}

}  // namespace zyq::snapshots
