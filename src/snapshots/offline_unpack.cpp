#include "snapshots/offline_unpack.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "archive/entry_data.h"
#include "archive/entry_path.h"
#include "diagnostics/log.h"
#include "inventory/plugin_folder_places.h"
#include "npm_profile/put_back_records.h"
#include "npm_profile/records_journal.h"
#include "platform/contained_folder.h"
#include "platform/utf8_names.h"
#include "snapshots/folder_links.h"
#include "snapshots/link_chain.h"
#include "snapshots/plugin_directory.h"
#include "text/path_text.h"
#include "updates/install_lock.h"

namespace zyq::snapshots {
namespace {

namespace fs = std::filesystem;

using Kind = PackEntry::Kind;

// A write below the target stops with one of these where a folder on its
// way is a link.
bool may_be_a_link(const std::error_code& error) {
  return error == std::errc::not_a_directory || error == std::errc::too_many_symbolic_link_levels;
}

// The first of `folders` below `target` that is a link, if any.
std::optional<fs::path> linked_folder_on_the_way(const fs::path& target, std::span<const std::string> folders) {
  fs::path at = target;
  for (const std::string& name : folders) {
    at /= name;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(at, ec))) return at;
  }
  return std::nullopt;
}

// A folder link inside the target (a plugin linked in from its working
// copy) is never written through; the user learns which one stopped the
// unpack rather than a bare "Not a directory".
UpdaterError write_failure(const fs::path& target, std::span<const std::string> folders, const std::error_code& error) {
  if (may_be_a_link(error)) {
    if (auto link = linked_folder_on_the_way(target, folders)) {
      return UpdaterError::io_message("插件文件夹是符号链接（如 npm link 的插件），离线包不会写入其中: " +
                                      text::path_text(*link));
    }
  }
  return UpdaterError::io(error);
}

fs::path path_below(const fs::path& target, std::span<const std::string> names) {
  fs::path path = target;
  for (const std::string& name : names) path /= name;
  return path;
}

// A file packed with execute bits gets them back (never the set-id or
// sticky bits). One packed without any says nothing of whether it runs:
// packs of earlier versions mark every file 0644 and other tools carry no
// mode, so a file that runs now (npm's node_modules/.bin links point at
// such files) keeps its bits. Any other file is made as a new file always
// is. The umask applies to all.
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

// The package folder of npm's that a run of entries writes into, when the
// target is a profile of npm's: what npm's files must then name.
std::optional<npm_profile::NpmPlace> npm_package_of(const fs::path& target, const PackEntry& entry) {
  const std::span<const std::string> folder = entry.folder();
  if (folder.size() != entry.plugin_folder || folder.front() != inventory::kNodeModules) return std::nullopt;
  return npm_profile::put_back_place_of(path_below(target, folder));
}

class Unpack {
 public:
  Unpack(const archive::ExtractLimits& limits, fs::path target, platform::ContainedFolder folder,
         std::vector<PackEntry> entries, const npm_profile::RecordSources& sources)
      : target_(std::move(target)),
        folder_(std::move(folder)),
        entries_(std::move(entries)),
        sources_(sources),
        budget_(limits, "离线包") {
    // A name the pack links twice, to two places, ends on disk as the one
    // written last, or the first when a kill cuts in: a chain through it
    // leads nowhere allowed (an empty target).
    for (const PackEntry& entry : entries_) {
      if (entry.kind != Kind::link) continue;
      const auto [at, added] = links_.emplace(archive::join_names(entry.names), entry.link_target);
      if (!added && at->second != entry.link_target) at->second.clear();
    }
  }

  // `entry` is the first entry's header, already read. The entries go in
  // runs, one plugin folder each; a package folder of npm's is written with
  // its records, and the first records that could not be written are the
  // error once every run is written.
  Result<std::uint64_t> run(::archive* reader, archive_entry* entry) {
    Result<void> records;
    while (entry != nullptr) {
      if (next_ >= entries_.size()) return std::unexpected(unlisted_pack_entry());
      const PackEntry& first = entries_[next_];
      const auto write = [&] { return place_run(reader, entry, first.folder()); };
      const auto package = npm_package_of(target_, first);
      if (!package) {
        if (auto written = write(); !written) return std::unexpected(written.error());
        continue;
      }
      auto outcome = with_records(first, write);
      if (!outcome.folder) return std::unexpected(outcome.folder.error());
      if (records && !outcome.records) records = std::move(outcome.records);
    }
    if (!records) return std::unexpected(npm_profile::records_not_written("离线包已解压", records.error()));
    return files_;
  }

 private:
  // The run's writes as the folder step of its package's records: the
  // journal beside the folder is written before the first of them.
  npm_profile::FolderChangeOutcome with_records(const PackEntry& first, const std::function<Result<void>()>& write) {
    const std::span<const std::string> folder = first.folder();
    const fs::path path = path_below(target_, folder);
    return npm_profile::change_folder_with_records(
        path, npm_profile::journal_for(npm_profile::FolderChange::put_back, path), sources_,
        [&](const npm_profile::BeginJournal& begin) -> Result<void> {
          const auto parent = folder.first(folder.size() - 1);
          if (auto made = folder_.make_folders(parent); !made) {
            return std::unexpected(write_failure(target_, parent, made.error()));
          }
          if (auto begun = begin(); !begun) return begun;
          return write();
        });
  }

  // Places the entries from the next one on while they lie in `folder`,
  // reading each next header; `entry` is none at the pack's end.
  Result<void> place_run(::archive* reader, archive_entry*& entry, std::span<const std::string> folder) {
    const std::vector<std::string> run(folder.begin(), folder.end());
    while (entry != nullptr && next_ < entries_.size() && std::ranges::equal(entries_[next_].folder(), run)) {
      if (auto counted = budget_.count_entry(); !counted) return std::unexpected(counted.error());
      if (auto placed = place(reader, entry, entries_[next_]); !placed) return placed;
      ++next_;
      const int status = archive_read_next_header(reader, &entry);
      if (status == ARCHIVE_EOF) entry = nullptr;
      if (status < ARCHIVE_WARN) return std::unexpected(unreadable_pack_entry(reader));
    }
    return {};
  }

  Result<void> place(::archive* reader, archive_entry* header, const PackEntry& entry) {
    const std::string_view name = entry.name;
    if (archive_entry_is_encrypted(header)) {
      return std::unexpected(UpdaterError::other("离线包条目读取失败: 不支持加密条目: " + std::string(name)));
    }
    const std::vector<std::string>& names = entry.names;
    switch (entry.kind) {
      case Kind::folder:
        if (auto made = folder_.make_folders(names); !made) {
          return std::unexpected(write_failure(target_, names, made.error()));
        }
        return {};
      case Kind::link: return place_link(entry);
      case Kind::special: return {};
      case Kind::file: break;
    }
    if (archive_entry_size_is_set(header)) {
      if (auto fits = budget_.admit(name, static_cast<std::uint64_t>(archive_entry_size(header)), 0); !fits) return fits;
    }
    const std::span<const std::string> parents = std::span(names).first(names.size() - 1);
    if (auto swept = sweep(parents); !swept) return swept;
    // A link already there (npm's node_modules/.bin entries, which packs
    // without modes carry as copies) keeps working as it is.
    auto linked = folder_.is_link(names);
    if (!linked) return std::unexpected(write_failure(target_, parents, linked.error()));
    if (*linked) {
      log_unpack("保留已有的链接", name, "离线包中是普通文件");
      return {};
    }
    auto file = folder_.create_file(names, file_mode(header, path_below(target_, names)));
    if (!file) return std::unexpected(write_failure(target_, parents, file.error()));
    return copy(reader, name, *file);
  }

  // A link comes back as the same relative link when its whole chain stays
  // within its own plugin folder (link_stays_inside) and it does not stand
  // for a plugin folder itself; any other link entry is left out and
  // logged. The chain must stay inside both once the pack's links are made
  // and through what is on disk now: a later link of the pack may never be
  // made (a folder holds its name, or the unpack is cut short). Nor may it
  // lead a link already in its plugin folder outside, whether an earlier
  // pack, this one or the user made that link.
  Result<void> place_link(const PackEntry& entry) {
    const std::vector<std::string>& names = entry.names;
    if (inventory::is_plugin_folder_place(names) ||
        !link_stays_inside(names, entry.plugin_folder, entry.link_target, links_, target_) ||
        !link_stays_inside(names, entry.plugin_folder, entry.link_target, {}, target_)) {
      log_unpack("略过链接", entry.name, "指向插件文件夹之外: " + entry.link_target);
      return {};
    }
    Result<LinkNames>& on_disk = links_in_plugin_folder(entry);
    if (!on_disk) {
      log_unpack("略过链接", entry.name, "无法查看插件文件夹中已有的链接: " + format_updater_error(on_disk.error()));
      return {};
    }
    if (auto led = link_led_outside(names, entry.plugin_folder, entry.link_target, *on_disk, target_)) {
      log_unpack("略过链接", entry.name, "会使已有的链接指向插件文件夹之外: " + *led);
      return {};
    }
    const std::span<const std::string> parents = std::span(names).first(names.size() - 1);
    if (auto swept = sweep(parents); !swept) return swept;
    if (auto made = folder_.create_link(names, entry.link_target); !made) {
      return std::unexpected(write_failure(target_, parents, made.error()));
    }
    on_disk->insert(names);
    ++files_;
    return {};
  }

  // The links on disk in the entry's plugin folder, found once per unpack;
  // the links the unpack makes there join them.
  Result<LinkNames>& links_in_plugin_folder(const PackEntry& entry) {
    const std::span<const std::string> folder = entry.folder();
    const std::string key = archive::join_names(std::vector<std::string>(folder.begin(), folder.end()));
    if (auto found = on_disk_.find(key); found != on_disk_.end()) return found->second;
    return on_disk_.emplace(key, links_in_folder(target_, folder)).first->second;
  }

  // A write of an earlier unpack that was killed leaves its temporary file
  // beside the name it was for; the first write into each folder clears
  // them.
  Result<void> sweep(std::span<const std::string> folder) {
    const std::string key = archive::join_names(std::vector<std::string>(folder.begin(), folder.end()));
    if (!swept_.insert(key).second) return {};
    if (auto removed = folder_.remove_interrupted_writes(folder); !removed) {
      return std::unexpected(write_failure(target_, folder, removed.error()));
    }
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

  fs::path target_;
  platform::ContainedFolder folder_;
  std::vector<PackEntry> entries_;
  const npm_profile::RecordSources& sources_;
  PackLinks links_;
  archive::EntryBudget budget_;
  std::size_t next_ = 0;  // the entry the reader's header is for
  std::uint64_t files_ = 0;
  std::set<std::string> swept_;  // folders cleared of unfinished writes
  std::map<std::string, Result<LinkNames>> on_disk_;  // by plugin folder
};

}  // namespace

Result<std::uint64_t> extract_offline_pack(const std::string& archive_path, const std::string& target,
                                           const archive::ExtractLimits& limits,
                                           const npm_profile::RecordSources& sources) {
  if (auto usable = require_plugin_directory(target); !usable) return std::unexpected(usable.error());
  const platform::Utf8NamesScope utf8_names;
  // Every entry is checked before anything is made.
  auto entries = read_pack_entries(archive_path, limits);
  if (!entries) return std::unexpected(entries.error());

  auto pack = open_pack(archive_path);
  if (!pack) return std::unexpected(pack.error());

  auto lock = updates::lock_install_target(target);
  if (!lock) return std::unexpected(lock.error());
  // The configured folder may be a link to where the profile really lives.
  auto folder = platform::ContainedFolder::open(target, platform::RootLink::resolve);
  if (!folder) return std::unexpected(UpdaterError::io(folder.error()));
  if (pack->first == nullptr) return std::uint64_t{0};
  Unpack unpack(limits, fs::path(target), std::move(*folder), std::move(*entries), sources);
  return unpack.run(pack->reader.get(), pack->first);
}

}  // namespace zyq::snapshots
