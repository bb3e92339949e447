#include "snapshots/offline_unpack.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <set>
#include <span>

#include "archive/archive_reader.h"
#include "archive/entry_data.h"
#include "archive/entry_path.h"
#include "archive/zip_directory.h"
#include "diagnostics/log.h"
#include "inventory/own_work_names.h"
#include "platform/contained_folder.h"
#include "platform/utf8_names.h"
#include "snapshots/link_target.h"
#include "snapshots/plugin_directory.h"
#include "text/path_text.h"
#include "updates/install_lock.h"

namespace zyq::snapshots {
namespace {

namespace fs = std::filesystem;

using archive::archive_message;
using Reader = archive::ArchiveReader;

UpdaterError unreadable_pack(::archive* reader) { return UpdaterError::other("无法读取离线包: " + archive_message(reader)); }

UpdaterError unreadable_entry(::archive* reader) {
  return UpdaterError::other("离线包条目读取失败: " + archive_message(reader));
}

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

bool names_a_folder(std::string_view name) { return name.ends_with('/') || name.ends_with('\\'); }

// Links and special files carry a Unix type in their attributes; an entry
// without one is a plain file.
bool is_plain_file(archive_entry* entry) {
  const auto type = archive_entry_filetype(entry);
  return type == AE_IFREG || type == 0;
}

// A file packed with execute bits gets them back (never the set-id or
// sticky bits); any other file, and every file of a pack that carries no
// modes, is made as a new file always is. The umask applies to both.
unsigned file_mode(archive_entry* entry) {
  const unsigned bits = static_cast<unsigned>(archive_entry_perm(entry)) & 0777u;
  return (bits & 0111u) != 0 ? bits : 0666u;
}

void log_unpack(std::string_view what, std::string_view name, std::string_view why) {
  diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Warn,
                        "[offline_apply] " + std::string(what) + " " + std::string(name) + " (" + std::string(why) + ")");
}

class Unpack {
 public:
  // `names` are the pack's names as its directory stores them, in full.
  Unpack(const archive::ExtractLimits& limits, fs::path target, platform::ContainedFolder folder,
         archive::ZipEntryNames names)
      : target_(std::move(target)), folder_(std::move(folder)), names_(std::move(names)), budget_(limits, "离线包") {}

  // `entry` is the first entry's header, already read.
  Result<std::uint64_t> run(::archive* reader, archive_entry* entry) {
    while (entry != nullptr) {
      if (auto counted = budget_.count_entry(); !counted) return std::unexpected(counted.error());
      if (auto placed = place(reader, entry); !placed) return std::unexpected(placed.error());
      const int status = archive_read_next_header(reader, &entry);
      if (status == ARCHIVE_EOF) break;
      if (status < ARCHIVE_WARN) return std::unexpected(unreadable_entry(reader));
    }
    return files_;
  }

 private:
  Result<void> place(::archive* reader, archive_entry* entry) {
    // The reader's copy of the name ends at its first NUL.
    const auto listed = names_.next();
    if (!listed) return std::unexpected(UpdaterError::other("离线包条目读取失败: entry not listed in the central directory"));
    const std::string_view name = *listed;
    if (archive_entry_is_encrypted(entry)) {
      return std::unexpected(UpdaterError::other("离线包条目读取失败: 不支持加密条目: " + std::string(name)));
    }
    auto names = resolve_pack_entry(name);
    // A pack carries plugin files only; the updater's own state beside
    // them (backups, journal, locks, claims) is never taken from one.
    if (!names || std::ranges::any_of(*names, inventory::is_own_work_name)) {
      return std::unexpected(UpdaterError::other("离线包内存在非法路径"));
    }
    if (names_a_folder(name) || archive_entry_filetype(entry) == AE_IFDIR) {
      if (auto made = folder_.make_folders(*names); !made) {
        return std::unexpected(write_failure(target_, *names, made.error()));
      }
      return {};
    }
    if (archive_entry_filetype(entry) == AE_IFLNK) return place_link(name, *names, entry);
    if (!is_plain_file(entry)) return {};
    if (names->empty()) return std::unexpected(UpdaterError::other("离线包内存在非法路径"));
    if (archive_entry_size_is_set(entry)) {
      if (auto fits = budget_.admit(name, static_cast<std::uint64_t>(archive_entry_size(entry)), 0); !fits) return fits;
    }
    const std::span<const std::string> parents = std::span(*names).first(names->size() - 1);
    if (auto swept = sweep(parents); !swept) return swept;
    // A link already there (npm's node_modules/.bin entries, which packs
    // without modes carry as copies) keeps working as it is.
    auto linked = folder_.is_link(*names);
    if (!linked) return std::unexpected(write_failure(target_, parents, linked.error()));
    if (*linked) {
      log_unpack("保留已有的链接", name, "离线包中是普通文件");
      return {};
    }
    auto file = folder_.create_file(*names, file_mode(entry));
    if (!file) return std::unexpected(write_failure(target_, parents, file.error()));
    return copy(reader, name, *file);
  }

  // A link comes back as the same relative link when its target stays
  // within the entry's own top folder by its text (see link_target_climb):
  // never into the target's top level or above it, nor through another
  // link. Any other link entry is left out and logged.
  Result<void> place_link(std::string_view name, const std::vector<std::string>& names, archive_entry* entry) {
    const char* stored = archive_entry_symlink(entry);
    const std::string_view target = stored != nullptr ? stored : "";
    const auto climb = link_target_climb(target);
    if (names.size() < 2 || !climb || *climb > names.size() - 2) {
      log_unpack("略过链接", name, "指向插件文件夹之外: " + std::string(target));
      return {};
    }
    const std::span<const std::string> parents = std::span(names).first(names.size() - 1);
    if (auto swept = sweep(parents); !swept) return swept;
    if (auto made = folder_.create_link(names, target); !made) {
      return std::unexpected(write_failure(target_, parents, made.error()));
    }
    ++files_;
    return {};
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
    auto written = archive::copy_entry_data(reader, name, file, budget_, unreadable_entry);
    if (!written) return std::unexpected(written.error());
    if (auto done = file.finish(*written); !done) return std::unexpected(UpdaterError::io(done.error()));
    ++files_;
    return {};
  }

  fs::path target_;
  platform::ContainedFolder folder_;
  archive::ZipEntryNames names_;
  archive::EntryBudget budget_;
  std::uint64_t files_ = 0;
  std::set<std::string> swept_;  // folders cleared of unfinished writes
};

}  // namespace

std::optional<std::vector<std::string>> resolve_pack_entry(std::string_view name) {
  using Kind = archive::PathComponent::Kind;
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> names;
  for (const archive::PathComponent& component : archive::split_entry_path(name)) {
    switch (component.kind) {
      case Kind::Normal: names.push_back(component.text); break;
      case Kind::Current: break;
      case Kind::Parent:
        if (names.empty()) return std::nullopt;
        names.pop_back();
        break;
      case Kind::Prefix:
      case Kind::Root: return std::nullopt;
    }
  }
  return names;
}

Result<std::uint64_t> extract_offline_pack(const std::string& archive_path, const std::string& target,
                                           const archive::ExtractLimits& limits) {
  if (auto usable = require_plugin_directory(target); !usable) return std::unexpected(usable.error());
  const platform::Utf8NamesScope utf8_names;
  Reader reader(archive_read_new());
  if (!reader) return std::unexpected(UpdaterError::io_message("out of memory"));
  archive_read_support_format_zip_seekable(reader.get());
  if (archive_read_open_filename(reader.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    const int error = archive_errno(reader.get());
    if (error == ENOENT || error == EACCES || error == EISDIR) return std::unexpected(UpdaterError::io_from_errno(error));
    return std::unexpected(unreadable_pack(reader.get()));
  }
  // The directory is read with the first header, before anything is made.
  archive_entry* first = nullptr;
  const int status = archive_read_next_header(reader.get(), &first);
  if (status < ARCHIVE_WARN) return std::unexpected(unreadable_pack(reader.get()));
  auto directory = archive::read_zip_directory(archive_path);
  if (!directory) return std::unexpected(UpdaterError::other("无法读取离线包: " + directory.error()));

  auto lock = updates::lock_install_target(target);
  if (!lock) return std::unexpected(lock.error());
  // The configured folder may be a link to where the profile really lives.
  auto folder = platform::ContainedFolder::open(target, platform::RootLink::resolve);
  if (!folder) return std::unexpected(UpdaterError::io(folder.error()));
  if (status == ARCHIVE_EOF) return std::uint64_t{0};
  Unpack unpack(limits, fs::path(target), std::move(*folder), archive::ZipEntryNames(std::move(*directory)));
  return unpack.run(reader.get(), first);
}

}  // namespace zyq::snapshots
