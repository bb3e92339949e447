#include "snapshots/snapshot_apply.h"

#include <filesystem>

#include "folder_tools/install_lock.h"
#include "inventory/own_work_names.h"
#include "npm/npm_texts.h"
#include "npm_runs/package_names.h"
#include "npm_runs/profile_npm_run.h"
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

// One entry's npm run, through the one way of our npm runs: with the
// directory's install lock, an undo copy that a failure puts back, and what
// npm took of the other plugins kept and named in the detail.
npm::NpmResult install_one(const SnapshotEntry& entry, const std::filesystem::path& directory,
                           std::string_view registry, npm_runs::NpmInstallSettings settings,
                           const std::filesystem::path& backup_root, EventSink& events, std::string& taken_text) {
  // npm would make a folder that is no profile one of its own.
  if (auto usable = npm_runs::check_install_target(directory.string()); !usable) {
    return std::unexpected(usable.error().payload);
  }
  auto held = folder_tools::lock_install_target(directory);
  if (!held) return std::unexpected("无法锁定安装目录: " + format_updater_error(held.error()));
  settings.target_lock = npm_runs::TargetLock::HeldByCaller;
  const npm_runs::NpmAtProfile install = [&](const std::filesystem::path& profile,
                                            const npm_runs::AttemptReset& before_retry, const npm::NpmWatch& watch) {
    npm_runs::NpmInstallSettings attempt = settings;
    attempt.before_retry = before_retry;
    attempt.watch = watch;
    if (auto installed = npm_runs::install_npm_package(entry.npm_name, profile, registry, entry.version, attempt);
        !installed) {
      return installed;
    }
    return npm_runs::check_installed_package_name(profile, entry.npm_name);
  };
  // A name npm cannot be given is refused before npm starts: nothing to undo.
  if (!npm::is_installable_npm_name(entry.npm_name)) return install(directory, {}, {});
  auto taken = npm_runs::run_npm_once(directory, {.root = backup_root}, events, install);
  if (!taken) return std::unexpected(taken.error().payload);
  taken_text = npm_runs::with_taken_plugins("", *taken);
  return {};
}

SnapshotApplyItem install_entry(const SnapshotEntry& entry, const std::string& plugin_directory,
                                std::string_view registry, const npm_runs::NpmInstallSettings& settings,
                                const std::filesystem::path& backup_root, EventSink& events) {
  SnapshotApplyItem item{.id = entry.id, .name = entry.name};
  if (!text::has_visible_text(entry.npm_name)) {
    item.status = "skipped";
    item.detail = std::string(kNoNpmNameDetail);
    return item;
  }
  std::string taken;
  auto installed = install_one(entry, std::filesystem::path(plugin_directory), registry, settings, backup_root, events, taken);
  if (installed) {
    item.status = "installed";
    item.detail = "已安装 " + shown_spec(entry) + taken;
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
                                                      std::string_view registry, EventSink& events,
                                                      const npm_runs::NpmInstallSettings& settings,
                                                      const std::filesystem::path& backup_root) {
  auto preview = compare_snapshot(plugin_directory, path);
  if (!preview) return std::unexpected(preview.error());
  const std::string_view trimmed_registry = text::trim_white_space(registry);
  std::vector<SnapshotApplyItem> items;
  items.reserve(preview->missing.size());
  for (const SnapshotEntry& entry : preview->missing) {
    items.push_back(install_entry(entry, plugin_directory, trimmed_registry, settings,
                                  backup_root.empty() ? std::filesystem::path(plugin_directory) / inventory::kBackupFolderName
                                                      : backup_root,
                                  events));
  }
  return items;
}

}  // namespace zyq::snapshots
