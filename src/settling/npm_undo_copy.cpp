#include "settling/npm_undo_copy.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "diagnostics/log.h"
#include "folder_tools/copy_tree.h"
#include "folder_tools/digests.h"
#include "folder_tools/later_removal.h"
#include "folder_tools/linked_copy.h"
#include "inventory/entry_kinds.h"
#include "inventory/own_work_names.h"
#include "npm/npm_own_files.h"
#include "platform/file_identity.h"
#include "platform/file_times.h"
#include "platform/folder_swap.h"
#include "platform/new_file.h"
#include "platform/private_files.h"
#include "platform/whole_file.h"
#include "settling/kept_aside_news.h"
#include "settling/later_npm_work.h"
#include "settling/npm_package_tree.h"
#include "settling/npm_undo_journal.h"
#include "settling/npm_undo_put_back.h"
#include "settling/own_undo_record.h"
#include "text/path_text.h"

namespace zyq::settling {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kModules = "node_modules";
constexpr std::string_view kJournal = "undo-journal.json";
// A journal names every package folder of a large profile.
constexpr std::uint64_t kJournalLimit = 64ull * 1024 * 1024;

void warn(const std::string& message) {
  diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Warn, message);
}

UpdaterError io_error(const std::string& what, const std::error_code& ec) {
  return UpdaterError::io_message(what + ": " + ec.message());
}

// Keeps one of npm's files of `profile` in `copy`, where npm's hidden lock
// already lies with the copy of node_modules.
Result<KeptFile> keep_file(const fs::path& profile, const fs::path& copy, std::string_view name) {
  KeptFile kept{.name = std::string(name)};
  const fs::path file = profile / name;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(file, ec);
  if (!fs::exists(status)) return kept;
  kept.existed = true;
  if (fs::is_symlink(status)) {
    kept.link = fs::read_symlink(file, ec).string();
    if (ec) return std::unexpected(io_error("无法读取链接 " + text::path_text(file), ec));
    // A link that leads nowhere is kept as a link alone, and so is the
    // hidden lock's: the copy of node_modules holds the link, not its file.
    if (name == npm::kNpmHiddenLock || !fs::is_regular_file(fs::status(file, ec))) return kept;
  } else if (!fs::is_regular_file(status)) {
    return std::unexpected(UpdaterError::io_message(text::path_text(file) + " 不是普通文件"));
  }
  if (name != npm::kNpmHiddenLock) {
    fs::copy_file(file, copy / name, fs::copy_options::none, ec);
    if (ec) return std::unexpected(io_error("无法复制 " + text::path_text(file), ec));
  }
  auto digest = folder_tools::sha256_file(copy / name);
  if (!digest) return std::unexpected(digest.error());
  kept.sha256 = std::move(*digest);
  return kept;
}

// Each package entry of the profile with its copy's identity: the copy
// must hold every one, of the same kind.
Result<std::vector<KeptPackage>> kept_packages(const fs::path& profile, const fs::path& copy) {
  // The two walks wait on the file system alone: they go side by side.
  std::vector<PackageEntry> copied;
  std::vector<PackageEntry> live;
  try {
    std::jthread copy_walk([&] { copied = package_entries_in(copy); });
    live = package_entries_in(profile);
  } catch (const std::system_error&) {
    copied = package_entries_in(copy);
    live = package_entries_in(profile);
  }
  std::vector<KeptPackage> packages;
  packages.reserve(live.size());
  auto next = copied.begin();
  for (const PackageEntry& entry : live) {
    next = std::ranges::lower_bound(next, copied.end(), entry.path, {}, &PackageEntry::path);
    if (next == copied.end() || next->path != entry.path || next->is_link != entry.is_link) {
      return std::unexpected(UpdaterError::io_message("无法完整复制 " + text::path_text(profile / entry.path)));
    }
    packages.push_back({entry.path, entry.identity.inode, next->identity.inode, entry.born, next->born});
  }
  return packages;
}

using Nanoseconds = std::chrono::duration<std::int64_t, std::nano>;

// When the run began: as its journal keeps it, else (a journal written
// before it was kept) the copy folder's creation.
UndoPlace place_of(const fs::path& profile, const fs::path& copy, const UndoJournal& journal,
                   npm::NpmEnding ending = npm::NpmEnding::unknown) {
  if (journal.began) {
    return {.profile = profile,
            .copy = copy,
            .began = std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(Nanoseconds(*journal.began))),
            .ending = ending};
  }
  return {.profile = profile, .copy = copy, .began = platform::creation_time(copy), .ending = ending};
}

std::optional<std::int64_t> nanoseconds_of(const std::optional<std::chrono::system_clock::time_point>& time) {
  if (!time) return std::nullopt;
  return std::chrono::duration_cast<Nanoseconds>(time->time_since_epoch()).count();
}

// After a put-back that did not finish: the journal notes the profile as it
// stands, so that a later put-back never lands on what someone else did
// there in between, and keeps when the run began, which rewriting it moves
// on file systems without birth times.
void record_where_it_stopped(const UndoPlace& place, const fs::path& file, UndoJournal journal) {
  journal.left = npm_profile_state(place.profile);
  if (!journal.began) journal.began = nanoseconds_of(place.began);
  if (auto written = platform::replace_file(file, undo_journal_text(journal), {.folder = platform::FolderSync::after_rename});
      !written) {
    warn("无法更新 npm 撤销记录 " + text::path_text(file) + ": " + written.error().message());
  }
}

std::optional<UndoJournal> read_journal(const fs::path& file) {
  const auto text = platform::read_whole_file(file, kJournalLimit);
  return text ? parse_undo_journal(*text) : std::nullopt;
}

// Flushed with its folder: from then on a stop is undone by the next start.
Result<void> write_journal(const fs::path& copy, const UndoJournal& journal) {
  if (auto written = platform::replace_file(copy / kJournal, undo_journal_text(journal),
                                            {.folder = platform::FolderSync::after_rename});
      !written) {
    return std::unexpected(io_error("无法写入 npm 撤销记录", written.error()));
  }
  return {};
}

void remove_folder(const fs::path& folder) {
  if (auto removed = folder_tools::remove_tree(folder); !removed) {
    warn("无法移除 npm 撤销副本 " + text::path_text(folder) + ": " + format_updater_error(removed.error()));
  }
}

// The folder the put-back moves npm's work into (kNpmTreeName) and the
// start's settling mark not yet given (kSettlingPendingName), made before
// npm runs, so that neither the undo nor its mark needs a new entry later.
Result<void> make_npm_tree(const fs::path& copy) {
  std::error_code ec;
  fs::create_directory(copy / kNpmTreeName, ec);
  if (ec) return std::unexpected(io_error("无法在 " + text::path_text(copy) + " 中创建文件夹", ec));
  if (!inventory::exists_entry(copy / kSettlingPendingName)) {
    if (auto written = platform::replace_file(copy / kSettlingPendingName, "", {}); !written) {
      return std::unexpected(io_error("无法写入 " + text::path_text(copy / kSettlingPendingName), written.error()));
    }
  }
  return {};
}

// npm's hidden lock, from its node_modules: npm writes it in place, so the
// copy of node_modules holds a copy of its own.
fs::path hidden_lock_in_modules() {
  return fs::path(npm::kNpmHiddenLock).lexically_relative(kModules);
}

// Keeps the profile's node_modules in the copy: package files by a second
// name (npm_own_files.h says why that keeps them), npm's hidden lock as a
// copy of its own.
Result<void> keep_modules(const fs::path& profile, const fs::path& copy) {
  return folder_tools::link_tree(profile / kModules, copy / kModules, {hidden_lock_in_modules()});
}

// npm's hidden lock kept anew, as keep_modules keeps it.
Result<void> keep_hidden_lock(const fs::path& profile, const fs::path& copy) {
  const fs::path from = profile / npm::kNpmHiddenLock;
  const fs::path to = copy / npm::kNpmHiddenLock;
  if (auto removed = folder_tools::remove_tree(to); !removed) return removed;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(from, ec);
  // npm has written none yet (it never installed into the profile): there
  // is nothing to keep, as when the copy was made.
  if (status.type() == fs::file_type::not_found) return {};
  if (fs::is_symlink(status)) {
    const fs::path target = fs::read_symlink(from, ec);
    if (!ec) fs::create_symlink(target, to, ec);
  } else if (fs::is_regular_file(status)) {
    fs::copy_file(from, to, fs::copy_options::none, ec);
  }
  if (ec) return std::unexpected(io_error("无法复制 " + text::path_text(from), ec));
  return {};
}

Result<void> keep_entry(const fs::path& profile, const fs::path& copy, const std::string& path) {
  if (auto removed = folder_tools::remove_tree(copy / path); !removed) return removed;
  std::error_code ec;
  fs::create_directories((copy / path).parent_path(), ec);
  if (ec) return std::unexpected(io_error("无法创建 " + text::path_text((copy / path).parent_path()), ec));
  return folder_tools::link_tree(profile / path, copy / path);
}

// After a put-back, makes the copy of node_modules hold the profile's again
// at the cost of what differs: each package entry whose pair the journal
// no longer names (the put-back moved the copy's folder in, or kept one
// that someone else made) is kept anew, with what it holds; the copy's
// entries the profile lacks go; each `.bin` is kept anew.
Result<void> renew_packages(const fs::path& profile, const fs::path& copy, const UndoJournal& journal) {
  std::map<std::string, const KeptPackage*, std::less<>> kept;
  for (const KeptPackage& package : journal.packages) kept.emplace(package.path, &package);
  const auto below_any = [](const std::vector<std::string>& folders, const std::string& path) {
    return std::ranges::any_of(folders, [&](const std::string& folder) { return lies_below(path, folder); });
  };
  std::vector<std::string> renewed;
  std::set<std::string, std::less<>> live_paths;
  for (const PackageEntry& entry : package_entries_in(profile)) {
    live_paths.insert(entry.path);
    if (below_any(renewed, entry.path)) continue;
    const auto found = kept.find(entry.path);
    if (found != kept.end() && is_same_entry(profile / entry.path, found->second->live, found->second->live_born) &&
        is_same_entry(copy / entry.path, found->second->copy, found->second->copy_born)) {
      continue;
    }
    if (auto made = keep_entry(profile, copy, entry.path); !made) return made;
    renewed.push_back(entry.path);
  }
  std::vector<std::string> removed;
  for (const PackageEntry& entry : package_entries_in(copy)) {
    if (live_paths.contains(entry.path) || below_any(removed, entry.path)) continue;
    if (auto gone = folder_tools::remove_tree(copy / entry.path); !gone) return gone;
    removed.push_back(entry.path);
  }
  for (const std::string& folder : module_folders_in(profile)) {
    if (below_any(renewed, folder)) continue;
    std::error_code ec;
    fs::create_directories(copy / folder, ec);
    if (ec) return std::unexpected(io_error("无法创建 " + text::path_text(copy / folder), ec));
    const std::string bin = folder + "/.bin";
    if (inventory::exists_entry(profile / bin)) {
      if (auto made = keep_entry(profile, copy, bin); !made) return made;
    } else if (auto gone = folder_tools::remove_tree(copy / bin); !gone) {
      return gone;
    }
  }
  return {};
}

// The copy made whole again after a put-back, and its journal's content:
// what npm left (moved into the copy by the put-back) and npm's files go,
// node_modules is kept anew where it differs, npm's files anew.
Result<UndoJournal> renew_copy(const fs::path& profile, const fs::path& copy, UndoJournal journal) {
  std::error_code ec;
  fs::directory_iterator it(copy, ec);
  std::vector<fs::path> spent;
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    // The run's beat goes on for the next attempt.
    if (it->path().filename() != kModules && it->path().filename() != kRunBeatName) spent.push_back(it->path());
  }
  if (ec) return std::unexpected(io_error("无法列出 " + text::path_text(copy), ec));
  for (const fs::path& entry : spent) {
    if (auto removed = folder_tools::remove_tree(entry); !removed) return std::unexpected(removed.error());
  }
  const bool live_has = inventory::exists_entry(profile / kModules);
  const bool copy_has = inventory::exists_entry(copy / kModules);
  if (live_has && inventory::is_link_entry(profile / kModules)) {
    return std::unexpected(UpdaterError::io_message(text::path_text(profile / kModules) + " 是链接，无法为 npm 安装留存撤销副本"));
  }
  if (live_has && copy_has) {
    if (auto renewed = renew_packages(profile, copy, journal); !renewed) return std::unexpected(renewed.error());
    if (auto kept = keep_hidden_lock(profile, copy); !kept) return std::unexpected(kept.error());
  } else if (live_has) {
    if (auto made = keep_modules(profile, copy); !made) return std::unexpected(made.error());
  } else if (copy_has) {
    if (auto removed = folder_tools::remove_tree(copy / kModules); !removed) return std::unexpected(removed.error());
  }
  journal.modules.reset();
  journal.modules_born.reset();
  journal.packages.clear();
  journal.left.reset();
  if (live_has) {
    if (const auto modules = platform::file_identity(copy / kModules)) journal.modules = modules->inode;
    journal.modules_born = platform::birth_time_ns(copy / kModules);
    auto packages = kept_packages(profile, copy);
    if (!packages) return std::unexpected(packages.error());
    journal.packages = std::move(*packages);
  }
  journal.files.clear();
  for (std::string_view name : npm::kNpmInstallFiles) {
    auto kept = keep_file(profile, copy, name);
    if (!kept) return std::unexpected(kept.error());
    journal.files.push_back(std::move(*kept));
  }
  if (auto made = make_npm_tree(copy); !made) return std::unexpected(made.error());
  return journal;
}

// The copies of our own shape at the top of `profile`.
std::vector<fs::path> copies_in(const fs::path& profile) {
  std::vector<fs::path> copies;
  std::error_code ec;
  fs::directory_iterator it(profile, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (inventory::is_npm_stage_name(it->path().filename().string()) && platform::is_own_folder(it->path())) {
      copies.push_back(it->path());
    }
  }
  return copies;
}

// What became of one copy nobody holds.
struct CopyFate {
  // Why it stays for a later try; none when it may go.
  std::optional<UpdaterError> stays;
  // What was kept aside beside the profile: the copy itself, the profile
  // left as found, or a folder of ours holding what the put-back took out
  // and could not show the run had made.
  std::vector<fs::path> aside;
  // Whether the copy itself is among them.
  bool copy_kept = false;
  // It is no record of ours: it stays as found, and so does the profile.
  bool foreign = false;
};

// Written before a start's first step of putting a run back, flushed: what
// those steps leave is never taken for later work, by a start that finishes
// them after this one met an error or was killed.
Result<void> mark_settling(const fs::path& copy) {
  if (inventory::exists_entry(copy / kSettlingName)) return {};
  // A rename, flushed with the folder: it needs no room on the disk.
  if (inventory::exists_entry(copy / kSettlingPendingName)) {
    if (auto moved = platform::rename_no_replace(copy / kSettlingPendingName, copy / kSettlingName); !moved) {
      return std::unexpected(io_error("无法写入 " + text::path_text(copy / kSettlingName), moved.error()));
    }
    if (auto synced = platform::sync_folder(copy); !synced) {
      return std::unexpected(io_error("无法写入 " + text::path_text(copy / kSettlingName), synced.error()));
    }
    return {};
  }
  if (auto written = platform::replace_file(copy / kSettlingName, "", {.folder = platform::FolderSync::after_rename});
      !written) {
    return std::unexpected(io_error("无法写入 " + text::path_text(copy / kSettlingName), written.error()));
  }
  return {};
}

// Keeps `copy` aside, the profile as found, since `why`.
CopyFate keep_aside(const fs::path& profile, const fs::path& copy, const std::string& why) {
  const fs::path aside = profile / inventory::kept_undo_name(copy.filename().string());
  std::error_code ec;
  fs::rename(copy, aside, ec);
  if (ec) return {.stays = io_error("无法保留 npm 撤销副本 " + text::path_text(copy), ec)};
  warn(text::path_text(profile) + " " + why + "，撤销副本保留在 " + text::path_text(aside));
  return {.aside = {aside}, .copy_kept = true};
}

// What is done with one copy nobody holds.
CopyFate settle_copy(const fs::path& profile, const fs::path& copy, const KeptRuns& kept) {
  const fs::path file = copy / kJournal;
  // No journal: npm never started, and the profile is as it was.
  if (!inventory::exists_entry(file)) return {};
  if (!platform::is_own_regular_file(file)) {
    warn("已拒绝 " + text::path_text(file) + ": 不是本用户的普通文件");
    return {};
  }
  const auto journal = read_journal(file);
  if (!journal) {
    warn("无法读取 " + text::path_text(file) + "，已移除 npm 撤销副本");
    return {};
  }
  if (auto foreign = not_our_undo_record(profile, copy, *journal)) {
    warn("npm 撤销副本 " + text::path_text(copy) + " 与磁盘不符（" + *foreign + "），保持原样");
    return {.foreign = true};
  }
  if (!journal->owner.empty() && kept && kept(profile, journal->owner)) return {};
  // The profile was worked in after an undo that did not finish: the rest
  // of that undo is never laid over it, nor is the copy lost.
  if (!profile_is_as_left(profile, *journal)) {
    return keep_aside(profile, copy, "在未完成的撤销之后已有改动，不再放回该次安装之前的状态");
  }
  // Work done after the run was killed is never undone. A put-back that
  // stopped noted the profile as it left it, and the profile still is so:
  // nobody worked there since, and what differs is its own steps.
  if (!journal->left) {
    if (auto later = later_npm_work(profile, copy, *journal)) {
      return keep_aside(profile, copy, "在中断的 npm 安装之后已有改动（" + *later + "），未撤销该次安装");
    }
  }
  if (auto marked = mark_settling(copy); !marked) return {.stays = std::move(marked.error())};
  CopyFate settled;
  UndoPlace place = place_of(profile, copy, *journal, npm::NpmEnding::killed);
  if (const auto end = run_end_of(copy)) place.ended = end->until;
  place.on_kept_aside = [&](const fs::path& aside) { settled.aside.push_back(aside); };
  auto put = put_back_npm_changes(place, *journal);
  if (put) return settled;
  warn("未能撤销 " + text::path_text(profile) + " 中中断的 npm 安装: " + format_updater_error(put.error().error));
  // A copy that no longer matches the disk undoes nothing more; one whose
  // step failed waits for a later try.
  if (put.error().stop == PutBackStop::mismatch) return settled;
  record_where_it_stopped(place, file, *journal);
  settled.stays = std::move(put.error().error);
  return settled;
}

}  // namespace

NpmUndoCopy::NpmUndoCopy(fs::path profile, fs::path path, platform::FileLock hold)
    : profile_(std::move(profile)), path_(std::move(path)), hold_(std::move(hold)) {}

NpmUndoCopy::NpmUndoCopy(NpmUndoCopy&& other) noexcept
    : profile_(std::move(other.profile_)),
      path_(std::move(other.path_)),
      hold_(std::move(other.hold_)),
      beat_(std::move(other.beat_)) {
  other.path_.clear();
}

NpmUndoCopy::~NpmUndoCopy() {
  if (path_.empty()) return;
  if (auto put = put_back(); !put) {
    diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Error,
        "未能撤销 " + text::path_text(profile_) + " 中的 npm 安装: " + format_updater_error(put.error()));
  }
}

Result<NpmUndoCopy> NpmUndoCopy::keep(const fs::path& profile, const std::string& owner) {
  if (inventory::is_link_entry(profile / kModules)) {
    return std::unexpected(UpdaterError::io_message(text::path_text(profile / kModules) + " 是链接，无法为 npm 安装留存撤销副本"));
  }
  auto made = platform::make_private_folder(profile, inventory::kNpmStagePrefix);
  if (!made) return std::unexpected(io_error("无法在 " + text::path_text(profile) + " 中创建 npm 撤销副本", made.error()));
  auto hold = platform::FileLock::hold_folder(*made, std::chrono::milliseconds(0));
  if (!hold) {
    std::error_code ec;
    fs::remove(*made, ec);
    return std::unexpected(UpdaterError::io(hold.error()));
  }
  // Until the journal is written, what stands here is a copy to drop.
  NpmUndoCopy copy(profile, *made, std::move(*hold));
  const auto fail = [&](UpdaterError error) -> Result<NpmUndoCopy> {
    copy.remove_copy();
    return std::unexpected(std::move(error));
  };
  // Read before anything is written into the folder; kept in the journal,
  // since rewriting that moves the folder's change time.
  UndoJournal journal{.began = nanoseconds_of(platform::creation_time(copy.path_)), .owner = owner};
  // Before the journal: a journal without its beat is an earlier version's.
  copy.beat_ = RunHeartbeat::start(copy.path_ / kRunBeatName);
  if (!copy.beat_) return fail(UpdaterError::io_message("无法在 " + text::path_text(copy.path_) + " 中写入文件"));
  if (inventory::exists_entry(profile / kModules)) {
    if (auto kept = keep_modules(profile, copy.path_); !kept) return fail(kept.error());
    if (const auto modules = platform::file_identity(copy.path_ / kModules)) journal.modules = modules->inode;
    journal.modules_born = platform::birth_time_ns(copy.path_ / kModules);
    auto packages = kept_packages(profile, copy.path_);
    if (!packages) return fail(packages.error());
    journal.packages = std::move(*packages);
  }
  for (std::string_view name : npm::kNpmInstallFiles) {
    auto kept = keep_file(profile, copy.path_, name);
    if (!kept) return fail(kept.error());
    journal.files.push_back(std::move(*kept));
  }
  if (auto made_tree = make_npm_tree(copy.path_); !made_tree) return fail(made_tree.error());
  if (auto written = write_journal(copy.path_, journal); !written) return fail(written.error());
  return copy;
}

platform::ChildTreeWatch NpmUndoCopy::watch() const { return run_watch(profile_, path_); }

Result<UndoJournal> NpmUndoCopy::journal() const {
  const fs::path file = path_ / kJournal;
  auto journal = path_.empty() ? std::nullopt : read_journal(file);
  if (!journal) return std::unexpected(UpdaterError::io_message("无法读取 npm 撤销记录 " + text::path_text(file)));
  return std::move(*journal);
}

Result<void> NpmUndoCopy::put_back(npm::NpmEnding ending, AfterPutBack after,
                                   std::function<void(const fs::path& kept)> on_kept_aside) {
  if (path_.empty()) return {};
  const fs::path file = path_ / kJournal;
  // Without a journal the copy was never needed or the run was kept.
  if (inventory::exists_entry(file)) {
    const auto journal = read_journal(file);
    if (!journal) return std::unexpected(UpdaterError::io_message("无法读取 npm 撤销记录 " + text::path_text(file)));
    UndoPlace place = place_of(profile_, path_, *journal, ending);
    place.on_kept_aside = std::move(on_kept_aside);
    if (auto put = put_back_npm_changes(place, *journal); !put) {
      record_where_it_stopped(place, file, *journal);
      // The copy and its journal stay for the next start.
      path_.clear();
      beat_.reset();
      hold_.reset();
      return std::unexpected(put.error().error);
    }
  }
  if (after == AfterPutBack::remove_copy) remove_copy();
  return {};
}

Result<void> NpmUndoCopy::renew() {
  if (path_.empty()) return std::unexpected(UpdaterError::io_message("npm 撤销副本已不存在"));
  const auto fail = [&](UpdaterError error) -> Result<void> {
    remove_copy();
    return std::unexpected(std::move(error));
  };
  const fs::path file = path_ / kJournal;
  const auto journal = read_journal(file);
  if (!journal) return fail(UpdaterError::io_message("无法读取 npm 撤销记录 " + text::path_text(file)));
  // The profile is as it was: until the new journal is written, a stop
  // leaves a copy that the next start drops.
  std::error_code ec;
  fs::remove(file, ec);
  if (ec) return fail(io_error("无法移除 npm 撤销记录", ec));
  auto renewed = renew_copy(profile_, path_, *journal);
  if (!renewed) return fail(renewed.error());
  if (auto written = write_journal(path_, *renewed); !written) return fail(written.error());
  return {};
}

Result<void> NpmUndoCopy::drop() {
  if (path_.empty()) return {};
  std::error_code ec;
  fs::remove(path_ / kJournal, ec);
  if (ec) return std::unexpected(io_error("无法移除 npm 撤销记录", ec));
  remove_copy();
  return {};
}

void NpmUndoCopy::remove_copy() {
  if (path_.empty()) return;
  beat_.reset();
  // The copy holds as many entries as node_modules: the reply does not wait
  // for their removal. Under its removal name no start takes it for a
  // copy to put back, journal or not.
  if (auto removing = folder_tools::remove_after_reply(path_, std::move(hold_)); !removing) {
    remove_folder(path_);
  }
  path_.clear();
  hold_.reset();
}

bool has_npm_undo_copy(const fs::path& profile) { return !copies_in(profile).empty(); }

Settled settle_profile_undo_copies(const fs::path& profile, const KeptRuns& kept) {
  Settled outcome;
  for (const fs::path& copy : copies_in(profile)) {
    // Held while we settle and remove it, so a copy starting now cannot
    // take it up; one a running copy holds is left alone.
    auto hold = platform::FileLock::hold_folder(copy, std::chrono::milliseconds(0));
    if (!hold) {
      if (!outcome.stays) outcome.stays = UpdaterError::io_message(text::path_text(copy) + " 正被另一个运行中的安装使用");
      continue;
    }
    auto settled = settle_copy(profile, copy, kept);
    if (settled.foreign) continue;
    for (const fs::path& aside : settled.aside) outcome.kept_aside.push_back(kept_aside_record(profile, aside));
    if (settled.copy_kept) {
      continue;
    } else if (!settled.stays) {
      remove_folder(copy);
    } else if (!outcome.stays) {
      outcome.stays = UpdaterError::io_message(text::path_text(copy) + ": " + format_updater_error(*settled.stays));
    }
  }
  return outcome;
}

}  // namespace zyq::settling
