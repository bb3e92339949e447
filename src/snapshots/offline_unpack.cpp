#include "snapshots/offline_unpack.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <system_error>
#include <vector>

#include "archive/entry_data.h"
#include "archive/entry_path.h"
#include "diagnostics/log.h"
#include "folder_tools/backups.h"
#include "folder_tools/copy_tree.h"
#include "folder_tools/profile_locks.h"
#include "inventory/entry_kinds.h"
#include "inventory/own_work_names.h"
#include "inventory/plugin_manifest_file.h"
#include "inventory/plugin_package.h"
#include "npm_profile/folder_entry.h"
#include "npm_profile/npm_records.h"
#include "npm_profile/put_back_records.h"
#include "npm_profile/records_journal.h"
#include "platform/contained_folder.h"
#include "platform/file_lock.h"
#include "platform/name_limit.h"
#include "platform/private_files.h"
#include "platform/utf8_names.h"
#include "settling/stopped_runs.h"
#include "snapshots/folder_links.h"
#include "snapshots/link_chain.h"
#include "snapshots/pack_places.h"
#include "snapshots/plugin_directory.h"
#include "text/path_text.h"

namespace zyq::snapshots {
namespace {

namespace fs = std::filesystem;

using Kind = PackEntry::Kind;
using Names = std::vector<std::string>;

// A write below the target stops with one of these where a folder on its
// way is a link.
bool may_be_a_link(const std::error_code& error) {
  return error == std::errc::not_a_directory || error == std::errc::too_many_symbolic_link_levels;
}

fs::path path_below(const fs::path& target, std::span<const std::string> names) {
  fs::path path = target;
  for (const std::string& name : names) path /= name;
  return path;
}

// How many of `folders` below `target` lead to the first that is a link,
// if any.
std::optional<std::size_t> linked_folder_on_the_way(const fs::path& target, std::span<const std::string> folders) {
  fs::path at = target;
  for (std::size_t length = 1; length <= folders.size(); ++length) {
    at /= folders[length - 1];
    if (inventory::is_link_entry(at)) return length;
  }
  return std::nullopt;
}

UpdaterError linked_plugin_folder(const fs::path& link) {
  return UpdaterError::io_message("插件文件夹是符号链接（如 npm link 的插件），离线包不会写入其中: " +
                                  text::path_text(link));
}

// A folder link inside the target (a plugin linked in from its working
// copy) is never written through; the user learns which one stopped the
// unpack rather than a bare "Not a directory". `written` is where the write
// went (a new tree's names), `named` where the pack puts it.
UpdaterError write_failure(const fs::path& target, std::span<const std::string> written,
                           std::span<const std::string> named, const std::error_code& error) {
  if (may_be_a_link(error)) {
    if (auto link = linked_folder_on_the_way(target, written)) {
      // The two end alike: the link is as far from the end in both.
      const std::size_t from_end = written.size() - *link;
      if (from_end < named.size()) return linked_plugin_folder(path_below(target, named.first(named.size() - from_end)));
    }
  }
  return UpdaterError::io(error);
}

UpdaterError write_failure(const fs::path& target, std::span<const std::string> folders, const std::error_code& error) {
  return write_failure(target, folders, folders, error);
}

// A file packed with execute bits gets them back (never the set-id or
// sticky bits). One packed without any says nothing of whether it runs:
// packs of earlier versions mark every file 0644 and other tools carry no
// mode, so a file that runs in the folder it replaces (npm's .bin links
// point at such files) keeps its bits. Any other file is made as a new
// file always is. The umask applies to all.
unsigned file_mode(archive_entry* entry, const fs::path& replaced) {
  const unsigned bits = static_cast<unsigned>(archive_entry_perm(entry)) & 0777u;
  if ((bits & 0111u) != 0) return bits;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(replaced, ec);
  const unsigned now = static_cast<unsigned>(status.permissions()) & 0777u;
  if (!ec && fs::is_regular_file(status) && (now & 0111u) != 0) return now;
  return 0666u;
}

void log_unpack(std::string_view what, std::string_view name, std::string_view why) {
  diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Warn,
                        "[offline_apply] " + std::string(what) + " " + std::string(name) + " (" + std::string(why) + ")");
}

// The name a backup of the plugin folder goes by: the plugin's id, as an
// update names its backups.
std::string backup_prefix(const fs::path& folder) {
  if (inventory::has_plugin_manifest(folder)) {
    if (auto manifest = inventory::read_plugin_manifest(folder)) return manifest->id;
  }
  if (auto package = inventory::read_plugin_package(folder)) return package->manifest.id;
  return folder.filename().string();
}

// One plugin folder of the pack: its new tree, built in the unpack's own
// folder and moved beside it when it takes the folder's place.
struct StagedPlugin {
  Names folder;             // below the target
  Names tree;               // the new tree below the target
  PackLinks links;          // the pack's links in it, by their names in the tree
  std::optional<Result<TreeLinks>> links_made;
  bool replaces = false;    // a folder of that name is there now
  std::optional<fs::path> backup;  // where the folder it replaces is kept
};

// Every name the apply makes fits the system's limit on one name: the
// pack's own, and beside each plugin folder the names its replace stages
// the new tree under. One found too long only after the first folder is
// swapped would leave the pack half applied.
Result<void> names_fit(const std::vector<PackEntry>& entries) {
  const auto too_long = [](std::span<const std::string> names) {
    return UpdaterError::other("离线包内的名称过长，无法在插件目录中写入: " +
                               archive::join_names(Names(names.begin(), names.end())));
  };
  for (const PackEntry& entry : entries) {
    if (!std::ranges::all_of(entry.names, platform::name_fits)) return std::unexpected(too_long(entry.names));
    if (entry.plugin_folder == 0 || entry.plugin_folder > entry.names.size()) continue;
    const std::span<const std::string> folder = entry.folder();
    if (!platform::name_fits(inventory::longest_replace_name(folder.back()))) return std::unexpected(too_long(folder));
  }
  return {};
}

// A failure once some plugin folders are in place says which: they stay
// the pack's, each replaced one kept as its backup.
UpdaterError after_folders_placed(UpdaterError error, std::span<const StagedPlugin> placed, const fs::path& target) {
  if (placed.empty()) return error;
  std::string done;
  for (const StagedPlugin& plugin : placed) {
    if (!done.empty()) done += ", ";
    done += text::path_text(path_below(target, plugin.folder));
    if (plugin.backup) done += "（原文件夹备份于 " + text::path_text(*plugin.backup) + "）";
  }
  error.payload += "；已放入离线包中的插件文件夹: " + done;
  return error;
}

class Unpack {
 public:
  Unpack(const Unpack&) = delete;
  Unpack& operator=(const Unpack&) = delete;

  ~Unpack() {
    if (!trees_) return;
    std::error_code ignored;
    folder_tools::make_removable(*trees_);
    fs::remove_all(*trees_, ignored);
  }

  Unpack(const archive::ExtractLimits& limits, fs::path target, platform::ContainedFolder folder,
         std::vector<PackEntry> entries, const npm_profile::RecordSources& sources,
         std::optional<fs::path> backup_root)
      : target_(std::move(target)),
        folder_(std::move(folder)),
        entries_(std::move(entries)),
        sources_(sources),
        backup_root_(std::move(backup_root)),
        budget_(limits, "离线包"),
        modules_before_(inventory::exists_entry(target_ / "node_modules")) {
    for (const PackEntry& entry : entries_) {
      if (entry.kind != Kind::link || entry.plugin_folder > entry.names.size()) continue;
      const std::span<const std::string> links_in = entry.folder();
      links_by_folder_[Names(links_in.begin(), links_in.end())].push_back(&entry);
    }
  }

  // `entry` is the first entry's header, already read. Every plugin folder
  // of the pack is built whole beside the one it replaces; once all are,
  // each replaced folder is backed up and each new tree takes its place,
  // with npm's records following a package folder of a profile. The first
  // records that could not be written are the error once every folder is
  // in place.
  Result<OfflineApplyResult> run(::archive* reader, archive_entry* entry) {
    for (; entry != nullptr; ++next_) {
      if (next_ >= entries_.size()) return std::unexpected(unlisted_pack_entry());
      if (auto counted = budget_.count_entry(); !counted) return std::unexpected(counted.error());
      if (auto placed = place(reader, entry, entries_[next_]); !placed) return std::unexpected(placed.error());
      const int status = archive_read_next_header(reader, &entry);
      if (status == ARCHIVE_EOF) entry = nullptr;
      if (status < ARCHIVE_WARN) return std::unexpected(unreadable_pack_entry(reader));
    }
    if (auto backed_up = back_up_replaced(); !backed_up) return std::unexpected(backed_up.error());
    // Packages the pack puts into the target's node_modules are npm's to
    // keep only where a package.json names them. A folder that had a
    // node_modules of its own before is left as its owner keeps it: only a
    // folder the pack starts one in is made one npm keeps.
    const bool into_modules = !modules_before_ && std::ranges::any_of(staged_, [](const StagedPlugin& plugin) {
      return plugin.folder.size() > 1 && plugin.folder.front() == "node_modules";
    });
    auto started = into_modules ? npm_profile::start_npm_profile(target_) : Result<bool>(false);
    Result<void> records;
    if (!started) records = std::unexpected(started.error());
    std::vector<npm_profile::LeftOutPackage> left_out;
    for (std::size_t placed = 0; placed < staged_.size(); ++placed) {
      auto outcome = put_in_place(staged_[placed]);
      if (!outcome.folder) {
        return std::unexpected(after_folders_placed(outcome.folder.error(), std::span(staged_).first(placed), target_));
      }
      if (records && !outcome.records) records = std::move(outcome.records);
      if (outcome.left_out) left_out.push_back(std::move(*outcome.left_out));
    }
    // A plugin that needs another one the pack put back after it.
    auto retried = npm_profile::record_put_backs_again(std::move(left_out), sources_);
    if (records && !retried.records) records = std::move(retried.records);
    if (started && *started) npm_profile::drop_unused_npm_profile(target_);
    OfflineApplyResult result;
    for (const npm_profile::LeftOutPackage& left : retried.left_out) {
      result.not_recorded.push_back({.name = left.place.name, .profile = text::path_text(left.place.profile),
                                     .reason = left.why, .npm_puts_back = left.npm_puts_back});
    }
    if (!records) return std::unexpected(npm_profile::records_not_written("离线包已解压", records.error()));
    result.files = files_;
    return result;
  }

 private:
  // The staged plugin folder the entry lies in, begun at its first entry.
  Result<StagedPlugin*> staged_for(const PackEntry& entry) {
    const std::span<const std::string> folder = entry.folder();
    const Names key(folder.begin(), folder.end());
    if (auto found = by_folder_.find(key); found != by_folder_.end()) return &staged_[found->second];
    const auto parent = folder.first(folder.size() - 1);
    if (auto made = folder_.make_folders(parent); !made) {
      return std::unexpected(write_failure(target_, parent, made.error()));
    }
    const fs::path path = path_below(target_, folder);
    // A plugin folder that is a link is someone's working copy.
    if (inventory::is_link_entry(path)) return std::unexpected(linked_plugin_folder(path));
    std::error_code ec;
    const bool replaces = fs::exists(fs::symlink_status(path, ec));
    auto trees = trees_folder();
    if (!trees) return std::unexpected(trees.error());
    Names tree = {*trees, std::to_string(staged_.size())};
    if (auto made = folder_.make_folders(tree); !made) return std::unexpected(UpdaterError::io(made.error()));
    StagedPlugin plugin{.folder = key, .tree = std::move(tree), .links = {}, .links_made = std::nullopt,
                        .replaces = replaces};
    // The pack names each path once (read_pack_entries).
    for (const PackEntry* link : links_by_folder_[key]) {
      plugin.links.emplace(archive::join_names(in_tree(plugin, link->names)), link->link_target);
    }
    staged_.push_back(std::move(plugin));
    by_folder_.emplace(key, staged_.size() - 1);
    return &staged_.back();
  }

  // The entry's names with its plugin folder's replaced by the tree's.
  static Names in_tree(const StagedPlugin& plugin, std::span<const std::string> names) {
    Names moved = plugin.tree;
    moved.insert(moved.end(), names.begin() + static_cast<long>(plugin.folder.size()), names.end());
    return moved;
  }

  Result<void> place(::archive* reader, archive_entry* header, const PackEntry& entry) {
    const std::string_view name = entry.name;
    if (archive_entry_is_encrypted(header)) {
      return std::unexpected(encrypted_pack_entry(name));
    }
    if (entry.plugin_folder > entry.names.size()) {
      // A folder on the way to a plugin folder, outside of any.
      if (auto made = folder_.make_folders(entry.names); !made) {
        return std::unexpected(write_failure(target_, entry.names, made.error()));
      }
      return {};
    }
    auto staged = staged_for(entry);
    if (!staged) return std::unexpected(staged.error());
    StagedPlugin& plugin = **staged;
    const Names names = in_tree(plugin, entry.names);
    switch (entry.kind) {
      case Kind::folder:
        if (auto made = folder_.make_folders(names); !made) {
          return std::unexpected(write_failure(target_, names, entry.names, made.error()));
        }
        return {};
      case Kind::link: return place_link(plugin, entry, names);
      case Kind::special: return {};
      case Kind::file: break;
    }
    if (archive_entry_size_is_set(header)) {
      if (auto fits = budget_.admit(name, static_cast<std::uint64_t>(archive_entry_size(header)), 0); !fits) return fits;
    }
    // A link in the folder replaced (npm's node_modules/.bin entries, which
    // packs without modes carry as copies of their files) keeps working as
    // it is, when it stays inside.
    if (auto kept = keep_link(plugin, entry, names)) return *kept;
    auto linked = folder_.is_link(names);
    if (!linked) return std::unexpected(write_failure(target_, names, entry.names, linked.error()));
    if (*linked) {
      log_unpack("保留已有的链接", name, "离线包中是普通文件");
      return {};
    }
    auto file = folder_.create_file(names, file_mode(header, path_below(target_, entry.names)));
    if (!file) return std::unexpected(write_failure(target_, names, entry.names, file.error()));
    return copy(reader, name, *file);
  }

  std::optional<Result<void>> keep_link(StagedPlugin& plugin, const PackEntry& entry, const Names& names) {
    const fs::path replaced = path_below(target_, entry.names);
    // The files the scan reads to tell what a folder is land as the pack
    // carries them: the pack is judged by those bytes.
    if (!plugin.replaces || is_read_by_the_walk(entry.names.back()) || !inventory::is_link_entry(replaced)) return std::nullopt;
    std::error_code ec;
    const std::string target = fs::read_symlink(replaced, ec).native();
    if (ec || !link_stays_inside(names, plugin.tree.size(), target, plugin.links, target_) ||
        !link_stays_inside(names, plugin.tree.size(), target, {}, target_)) {
      return std::nullopt;
    }
    if (auto made = folder_.create_link(names, target); !made) {
      return std::unexpected(write_failure(target_, names, entry.names, made.error()));
    }
    if (plugin.links_made && *plugin.links_made) (*plugin.links_made)->reroute(names);
    log_unpack("保留已有的链接", entry.name, "离线包中是普通文件");
    return Result<void>();
  }

  // A link comes back as the same relative link when its whole chain stays
  // within its own plugin folder (link_stays_inside); any other link entry
  // is left out and logged. The chain must stay inside both once the
  // pack's links are made and through what the new tree holds now: a later
  // link of the pack may never be made (a folder holds its name). Nor may
  // it lead a link the tree already holds outside.
  Result<void> place_link(StagedPlugin& plugin, const PackEntry& entry, const Names& names) {
    const std::size_t inside = plugin.tree.size();
    if (!link_stays_inside(names, inside, entry.link_target, plugin.links, target_) ||
        !link_stays_inside(names, inside, entry.link_target, {}, target_)) {
      log_unpack("略过链接", entry.name, "指向插件文件夹之外: " + entry.link_target);
      return {};
    }
    if (!plugin.links_made) plugin.links_made = TreeLinks::in_folder(target_, plugin.tree, inside);
    Result<TreeLinks>& made = *plugin.links_made;
    if (!made) {
      log_unpack("略过链接", entry.name, "无法查看插件文件夹中已有的链接: " + format_updater_error(made.error()));
      return {};
    }
    if (auto led = made->led_outside(names, entry.link_target)) {
      log_unpack("略过链接", entry.name, "会使已有的链接指向插件文件夹之外: " + *led);
      return {};
    }
    if (auto created = folder_.create_link(names, entry.link_target); !created) {
      return std::unexpected(write_failure(target_, names, entry.names, created.error()));
    }
    made->add(names);
    ++files_;
    return {};
  }

  // A failure before any data (an unsupported method) means the entry could
  // not be opened; a later one is an I/O failure.
  Result<void> copy(::archive* reader, std::string_view name, platform::NewFile& file) {
    auto written = archive::copy_entry_data(reader, name, file, budget_, unreadable_pack_entry);
    if (!written) return std::unexpected(written.error());
    if (auto done = file.finish(*written); !done) return std::unexpected(UpdaterError::io(done.error()));
    ++files_;
    return {};
  }

  // Every folder the pack replaces is copied into the backup root before
  // any of them changes, as an update keeps the folder it replaces, with
  // npm's records of a package folder beside the copy.
  Result<void> back_up_replaced() {
    if (!backup_root_) return {};
    for (StagedPlugin& plugin : staged_) {
      if (!plugin.replaces) continue;
      const fs::path folder = path_below(target_, plugin.folder);
      auto made = folder_tools::backup_with_timestamp(*backup_root_, folder, backup_prefix(folder));
      if (!made) return std::unexpected(UpdaterError::other("备份失败: " + format_updater_error(made.error())));
      if (auto place = npm_profile::npm_place_of(folder)) npm_profile::save_records_beside(*made, *place);
      plugin.backup = *made;
    }
    return {};
  }

  // The new tree takes the folder's place; a package folder of a profile of
  // npm's with its records, the journal written before the swap.
  npm_profile::FolderChangeOutcome put_in_place(StagedPlugin& plugin) {
    const fs::path path = path_below(target_, plugin.folder);
    // Only the folder being replaced is locked: a pack of more plugin
    // folders than the process may hold files open still applies.
    const auto swap = [&]() -> Result<void> {
      auto replace = folder_tools::StagedReplace::begin(path);
      if (!replace) return std::unexpected(replace.error());
      const fs::path tree = path_below(target_, plugin.tree);
      // The empty tree the replace made gives way to the one built.
      std::error_code ec;
      fs::rename(tree, replace->tree(), ec);
      if (ec) return std::unexpected(UpdaterError::io(ec));
      return replace->put_in_place();
    };
    if (!npm_profile::put_back_place_of(path)) return {.folder = swap(), .records = {}};
    return npm_profile::change_folder_with_records(
        path, npm_profile::journal_for(npm_profile::FolderChange::put_back, path), sources_,
        [&](const npm_profile::BeginJournal& begin) -> Result<void> {
          if (auto begun = begin(); !begun) return begun;
          return swap();
        });
  }

  // The folder below the target where the new trees are built, made at the
  // first plugin folder and held, so that the start's clean-up removes it
  // only once we are gone; it goes with the unpack.
  Result<std::string> trees_folder() {
    if (trees_) return trees_->filename().string();
    auto made = platform::make_private_folder(target_, settling::kUnpackTreesPrefix);
    if (!made) return std::unexpected(UpdaterError::io(made.error()));
    auto hold = platform::FileLock::hold_folder(*made, std::chrono::milliseconds(0));
    if (!hold) {
      std::error_code ignored;
      fs::remove(*made, ignored);
      return std::unexpected(UpdaterError::io(hold.error()));
    }
    trees_ = *made;
    trees_hold_ = std::move(*hold);
    return trees_->filename().string();
  }

  fs::path target_;
  platform::ContainedFolder folder_;
  std::vector<PackEntry> entries_;
  const npm_profile::RecordSources& sources_;
  std::optional<fs::path> backup_root_;
  archive::EntryBudget budget_;
  std::size_t next_ = 0;  // the entry the reader's header is for
  std::uint64_t files_ = 0;
  std::vector<StagedPlugin> staged_;  // in the order the pack first names them
  std::map<Names, std::size_t> by_folder_;
  std::map<Names, std::vector<const PackEntry*>> links_by_folder_;  // the pack's links, by plugin folder
  std::optional<fs::path> trees_;
  std::optional<platform::FileLock> trees_hold_;
  bool modules_before_ = false;  // the target had a node_modules before the unpack
};

// The plugin folders the placed entries lie in, each once.
std::vector<fs::path> plugin_folders(const std::vector<PackEntry>& entries, const fs::path& target) {
  std::set<Names> folders;
  for (const PackEntry& entry : entries) {
    if (entry.plugin_folder == 0 || entry.plugin_folder > entry.names.size()) continue;
    const std::span<const std::string> folder = entry.folder();
    folders.emplace(folder.begin(), folder.end());
  }
  std::vector<fs::path> paths;
  for (const Names& folder : folders) paths.push_back(path_below(target, folder));
  return paths;
}

}  // namespace

Result<OfflineApplyResult> extract_offline_pack(const std::string& archive_path, const std::string& target,
                                           const UnpackOptions& options) {
  if (auto usable = require_plugin_directory(target); !usable) return std::unexpected(usable.error());
  const platform::Utf8NamesScope utf8_names;
  // Every entry is checked before anything is made.
  auto contents = read_pack_entries(archive_path, options.limits);
  if (!contents) return std::unexpected(contents.error());

  auto pack = open_pack(archive_path);
  if (!pack) return std::unexpected(pack.error());

  // No npm run of ours lays out the directory, or a profile inside it whose
  // plugin folders the pack writes, until the apply ends: a run that failed
  // meanwhile would put those folders back as they stood before it. Where a
  // run held such a profile, the pack is placed again on what it left.
  std::error_code made;
  fs::create_directories(target, made);
  if (made) return std::unexpected(UpdaterError::io(made));
  folder_tools::ProfileLocks locks;
  if (auto held = folder_tools::lock_more_profiles(locks, {fs::path(target)}); !held) return std::unexpected(held.error());
  for (;;) {
    if (auto placed = place_pack_entries(*contents, fs::path(target)); !placed) return std::unexpected(placed.error());
    auto more = folder_tools::lock_profiles_of(locks, plugin_folders(contents->entries, fs::path(target)));
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
  }
  if (auto fit = names_fit(contents->entries); !fit) return std::unexpected(fit.error());
  // Trees a stopped apply was building go, as the next start would take them.
  settling::remove_abandoned_folders(target, settling::kUnpackTreesPrefix);
  // The configured folder may be a link to where the profile really lives.
  auto folder = platform::ContainedFolder::open(target, platform::RootLink::resolve);
  if (!folder) return std::unexpected(UpdaterError::io(folder.error()));
  if (pack->first == nullptr) return OfflineApplyResult{};
  Unpack unpack(options.limits, fs::path(target), std::move(*folder), std::move(contents->entries), options.sources,
                options.backup_root);
  return unpack.run(pack->reader.get(), pack->first);
}

}  // namespace zyq::snapshots
