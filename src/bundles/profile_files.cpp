/*
 * Manages the profile's plugin folders under node_modules and its npm files around an install. It
 * removes plugin folders, together with a scope folder the removal empties. It backs up and
 * restores the files of kNpmProfileFiles, and clears the hidden staging folders npm leaves beside
 * a package. A backup is first copied into a private staging folder and only then becomes a
 * timestamped backup, so a partial copy never counts as one. A restore makes each listed file
 * match the backup, which includes removing files that the backup lacks.
 */
#include "bundles/profile_files.h"

#include <system_error>

#include "folder_tools/backups.h"
#include "folder_tools/copy_tree.h"
#include "inventory/own_work_names.h"
#include "npm/npm_own_files.h"
#include "platform/private_files.h"
#include "platform/whole_file.h"

namespace zyq::bundles {
namespace {

namespace fs = std::filesystem;

// npm names the old copy after a digest of its path, cut to 8 characters
// of the URL-safe base64 alphabet.
constexpr std::size_t kNpmStagingSuffix = 8;

bool is_base64url(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// For base "foo", head is 5, so a match is exactly 13 characters: ".foo-" followed by 8 URL-safe
// base64 characters, as in ".foo-AbC_12-x".
bool is_npm_staging_name(std::string_view entry, std::string_view base) {
  const std::size_t head = 1 + base.size() + 1;
  if (entry.size() != head + kNpmStagingSuffix) return false;
  if (entry[0] != '.' || entry.substr(1, base.size()) != base || entry[head - 1] != '-') return false;
  for (char c : entry.substr(head)) {
    if (!is_base64url(c)) return false;
  }
  return true;
}

}  // namespace

fs::path plugin_folder(const fs::path& profile, std::string_view name) {
  // A scoped name such as "@scope/pkg" becomes two levels, node_modules/@scope/pkg.
  return profile / "node_modules" / fs::path(std::string(name));
}

std::error_code remove_plugin_folder(const fs::path& profile, std::string_view name) {
  const fs::path folder = plugin_folder(profile, name);
  std::error_code ec;
  folder_tools::make_removable(folder);
  // A folder that does not exist is no error, because remove_all then removes nothing.
  fs::remove_all(folder, ec);
  if (ec) return ec;
  if (name.starts_with('@')) {
    std::error_code ignored;
    // fs::remove fails on a folder that is not empty, so the scope folder goes only when this was
    // its last package.
    fs::remove(folder.parent_path(), ignored);  // only when empty
  }
  return {};
}

Result<fs::path> backup_profile_files(const fs::path& root, const fs::path& profile) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return std::unexpected(UpdaterError::io(ec));
  auto staging = platform::make_private_folder(root, std::string(inventory::kPartialBackupPrefix) + "profile-");
  if (!staging) return std::unexpected(UpdaterError::io(staging.error()));
  auto copy_files = [&]() -> Result<void> {
    for (std::string_view file : npm::kNpmProfileFiles) {
      const fs::path source = profile / file;
      // The check does not follow links, so only regular files are copied; links and absent files
      // are left out of the backup.
      if (!fs::is_regular_file(fs::symlink_status(source, ec))) continue;
      const fs::path copy = *staging / file;
      fs::create_directories(copy.parent_path(), ec);
      if (ec) return std::unexpected(UpdaterError::io(ec));
      fs::copy_file(source, copy, ec);
      if (ec) return std::unexpected(UpdaterError::io(ec));
    }
    return {};
  };
  // The staged copy becomes a backup only through the same step as every
  // plugin backup: complete, or not there at all.
  auto copied = copy_files();
  // When a copy fails, that error is returned and no backup is made.
  Result<fs::path> backup = copied ? folder_tools::backup_with_timestamp(root, *staging, kProfileBackupName,
                                                                    folder_tools::CopySkips::Fail)
                                   : Result<fs::path>(std::unexpected(copied.error()));
  // The staging folder is removed whether or not the backup was made.
  fs::remove_all(*staging, ec);
  return backup;
}

Result<void> restore_profile_files(const fs::path& backup, const fs::path& profile) {
  std::error_code ec;
  if (!fs::is_directory(backup, ec)) return std::unexpected(UpdaterError::plugin_dir_not_found(backup.string()));
  for (std::string_view file : npm::kNpmProfileFiles) {
    const fs::path saved = backup / file;
    const fs::path live = profile / file;
    // A file missing from the backup was absent before, so the live file is removed; removing a
    // file that is already gone is no error.
    if (!fs::is_regular_file(fs::symlink_status(saved, ec))) {
      fs::remove(live, ec);
      if (ec) return std::unexpected(UpdaterError::io(ec));
      continue;
    }
    auto bytes = platform::read_whole_file(saved);
    if (!bytes) return std::unexpected(UpdaterError::io(bytes.error()));
    fs::create_directories(live.parent_path(), ec);
    if (ec) return std::unexpected(UpdaterError::io(ec));
    auto written = platform::replace_file(live, *bytes, {.mode = platform::FileMode::keep});
    if (!written) return std::unexpected(UpdaterError::io(written.error()));
  }
  // The restore stops at the first failing file, and files earlier in the list stay restored.
  return {};
}

void remove_npm_leftovers(const fs::path& profile, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const fs::path folder = plugin_folder(profile, name);
    // Only the last part of the name is used, so for "@scope/pkg" the scan looks in
    // node_modules/@scope for ".pkg-" entries.
    const std::string base = folder.filename().string();
    std::error_code ec;
    fs::directory_iterator it(folder.parent_path(), ec);
    if (ec) continue;
    // Matches are collected first and removed after the scan, so the folder is not changed while
    // it is being iterated.
    std::vector<fs::path> leftovers;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      // An error during the scan ends it, but the matches already found are still removed.
      if (ec) break;
      if (is_npm_staging_name(it->path().filename().string(), base)) leftovers.push_back(it->path());
    }
    for (const fs::path& leftover : leftovers) {
      folder_tools::make_removable(leftover);
      fs::remove_all(leftover, ec);
    }
  }
}

}  // namespace zyq::bundles
