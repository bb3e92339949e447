#include "settling/own_undo_record.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <string_view>

#include "inventory/entry_kinds.h"
#include "npm/npm_own_files.h"
#include "platform/file_identity.h"
#include "platform/file_times.h"
#include "settling/npm_package_tree.h"
#include "settling/run_heartbeat.h"
#include "text/path_text.h"

namespace zyq::settling {

namespace fs = std::filesystem;
using std::chrono::system_clock;
using Nanoseconds = std::chrono::duration<std::int64_t, std::nano>;

namespace {

// The folders of a copy that a put-back steps into.
constexpr std::string_view kCopyFolders[] = {"node_modules", "npm-tree"};

// A file system's clock and ours may differ a little; a beat dated further
// ahead was not written by a run that has ended.
constexpr std::chrono::hours kBeatAheadLimit{24};

// Every journal of ours names npm's files at the profile's top: each
// version kept all of them.
constexpr std::string_view kTopFiles[] = {npm::kNpmPackageFile, npm::kNpmPackageLock, npm::kNpmShrinkwrap};

std::optional<system_clock::time_point> time_of(const std::optional<std::int64_t>& ns) {
  if (!ns) return std::nullopt;
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(Nanoseconds(*ns)));
}

}  // namespace

std::optional<std::string> not_our_undo_record(const fs::path& profile, const fs::path& copy, const UndoJournal& journal) {
  for (std::string_view name : kTopFiles) {
    if (std::ranges::find(journal.files, name, &KeptFile::name) == journal.files.end()) {
      return "撤销记录未记载 " + std::string(name);
    }
  }
  for (std::string_view folder : kCopyFolders) {
    if (inventory::is_link_entry(copy / folder)) return text::path_text(copy / folder) + " 是链接";
  }
  // The run's beginning is the copy's birth, read as the copy was made.
  const auto copy_born = platform::birth_time_ns(copy);
  if (journal.began && copy_born && *journal.began != *copy_born) return "撤销记录中的开始时间与撤销副本不符";
  const auto began = journal.began ? time_of(journal.began) : platform::creation_time(copy);
  for (std::string_view mark : {kRunBeatName, kRunEndedName}) {
    const auto touched = platform::modification_time(copy / mark);
    if (touched && *touched > system_clock::now() + kBeatAheadLimit) return std::string(mark) + " 的时间晚于现在";
  }
  // What stood before the run began is named in the journal: only npm's
  // work, and later work, came into being since. The copy's own birth
  // bounds the beginning where the file system records it.
  const auto since = copy_born ? time_of(copy_born) : began;
  if (!since) return std::nullopt;
  const auto stood_before = [&](const fs::path& path) {
    const auto made = platform::creation_time(path);
    return made && *made < *since;
  };
  const fs::path modules = profile / "node_modules";
  if (!journal.modules && inventory::exists_entry(modules) && stood_before(modules)) {
    return "撤销记录未记载已有的 " + text::path_text(modules);
  }
  const std::set<std::uint64_t> named = inodes_named_in(journal);
  for (const PackageEntry& entry : package_entries_in(profile)) {
    if (named.contains(entry.identity.inode)) continue;
    if (stood_before(profile / entry.path)) return "撤销记录未记载已有的 " + text::path_text(profile / entry.path);
  }
  return std::nullopt;
}

}  // namespace zyq::settling
