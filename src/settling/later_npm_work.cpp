#include "settling/later_npm_work.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "folder_tools/digests.h"
#include "inventory/entry_kinds.h"
#include "npm/npm_own_files.h"
#include "platform/file_times.h"
#include "settling/npm_package_tree.h"
#include "settling/run_heartbeat.h"

namespace zyq::settling {

namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

// The file's digest; none where it is absent, or cannot be read.
std::optional<std::string> digest_of(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(file, ec))) return std::nullopt;
  auto digest = folder_tools::sha256_file(file);
  return digest ? std::optional<std::string>(std::move(*digest)) : std::nullopt;
}

// Whether npm's file `name` is as it stood before the run, as the journal
// keeps it: what a settling puts back.
bool as_before_the_run(const fs::path& profile, const UndoJournal& journal, std::string_view name) {
  const auto kept = std::ranges::find(journal.files, name, &KeptFile::name);
  if (kept == journal.files.end()) return false;
  if (!kept->existed) return !inventory::exists_entry(profile / name);
  return kept->sha256 && digest_of(profile / name) == kept->sha256;
}

}  // namespace

std::optional<std::string> later_npm_work(const fs::path& profile, const fs::path& copy, const UndoJournal& journal) {
  const auto end = run_end_of(copy);
  if (!end) return std::nullopt;
  // Set back after the run ended, the clock tells nothing of what came
  // later: the run is not put back over what may be later work.
  if (end->until > system_clock::now() + kRunBeatSlack) return "中断的安装的结束时间晚于现在";
  const bool settling = inventory::exists_entry(copy / kSettlingName);
  const auto later = [&](const std::optional<system_clock::time_point>& time) { return time && *time > end->until; };
  for (std::size_t i = 0; i < npm::kNpmInstallFiles.size(); ++i) {
    const std::string_view name = npm::kNpmInstallFiles[i];
    if (settling && as_before_the_run(profile, journal, name)) continue;
    if (end->marked) {
      const fs::path left = copy / run_left_name(i);
      const bool exists = inventory::exists_entry(profile / name);
      if (!exists && !inventory::exists_entry(left)) continue;
      if (exists && inventory::exists_entry(left) && digest_of(profile / name) == digest_of(left) &&
          digest_of(left)) {
        continue;
      }
      return std::string(name);
    }
    if (later(platform::change_time(profile / name))) return std::string(name);
  }
  const std::set<std::uint64_t> named = inodes_named_in(journal);
  for (const PackageEntry& entry : package_entries_in(profile)) {
    if (named.contains(entry.identity.inode)) continue;
    if (later(platform::creation_time(profile / entry.path))) return entry.path;
  }
  return std::nullopt;
}

}  // namespace zyq::settling
