#include "snapshots/pack_entries.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>

#include "archive/archive_reader.h"
#include "archive/entry_data.h"
#include "archive/entry_path.h"
#include "archive/zip_directory.h"
#include "inventory/plugin_folder_places.h"
#include "inventory/own_work_names.h"

namespace zyq::snapshots {
namespace {

using Kind = PackEntry::Kind;

UpdaterError unreadable_pack(::archive* reader) {
  return UpdaterError::other("无法读取离线包: " + archive::archive_message(reader));
}

UpdaterError refused_path() { return UpdaterError::other("离线包内存在非法路径"); }

bool names_a_folder(std::string_view name) { return name.ends_with('/') || name.ends_with('\\'); }

Kind kind_of(std::string_view name, archive_entry* entry) {
  const auto type = archive_entry_filetype(entry);
  if (names_a_folder(name) || type == AE_IFDIR) return Kind::folder;
  if (type == AE_IFLNK) return Kind::link;
  // Links and special files carry a Unix type in their attributes; an
  // entry without one is a plain file.
  if (type == AE_IFREG || type == 0) return Kind::file;
  return Kind::special;
}

// How many names make the plugin folder the entry lies in; none when it
// lies in none. A folder entry may also be one on the way to a plugin
// folder (node_modules itself, a scope): something inside it could lie in
// one.
std::optional<std::size_t> plugin_folder_of(const std::vector<std::string>& names, Kind kind) {
  if (kind == Kind::folder) {
    std::vector<std::string> inside = names;
    inside.emplace_back("x");
    return inventory::plugin_folder_length(inside);
  }
  const auto length = inventory::plugin_folder_length(names);
  if (!length || *length >= names.size()) return std::nullopt;
  return length;
}

Result<PackEntry> pack_entry(std::string_view name, archive_entry* header) {
  auto names = resolve_pack_entry(name);
  // A pack carries plugin files only; the updater's own state beside them
  // (backups, journal, locks, claims) is never taken from one.
  if (!names || std::ranges::any_of(*names, inventory::is_own_work_name)) return std::unexpected(refused_path());
  PackEntry entry{.name = std::string(name), .names = std::move(*names), .kind = kind_of(name, header)};
  const auto folder = plugin_folder_of(entry.names, entry.kind);
  if (!folder) return std::unexpected(refused_path());
  entry.plugin_folder = *folder;
  if (entry.kind == Kind::link) {
    const char* target = archive_entry_symlink(header);
    entry.link_target = target != nullptr ? target : "";
  }
  return entry;
}

}  // namespace

UpdaterError unreadable_pack_entry(::archive* reader) {
  return UpdaterError::other("离线包条目读取失败: " + archive::archive_message(reader));
}

std::optional<std::vector<std::string>> resolve_pack_entry(std::string_view name) {
  using PathKind = archive::PathComponent::Kind;
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> names;
  for (const archive::PathComponent& component : archive::split_entry_path(name)) {
    switch (component.kind) {
      case PathKind::Normal: names.push_back(component.text); break;
      case PathKind::Current: break;
      case PathKind::Parent:
        if (names.empty()) return std::nullopt;
        names.pop_back();
        break;
      case PathKind::Prefix:
      case PathKind::Root: return std::nullopt;
    }
  }
  return names;
}

Result<OpenPack> open_pack(const std::string& archive_path) {
  OpenPack pack{.reader = archive::ArchiveReader(archive_read_new())};
  ::archive* reader = pack.reader.get();
  if (reader == nullptr) return std::unexpected(UpdaterError::io_message("out of memory"));
  archive_read_support_format_zip_seekable(reader);
  if (archive_read_open_filename(reader, archive_path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    const int error = archive_errno(reader);
    if (error == ENOENT || error == EACCES || error == EISDIR) return std::unexpected(UpdaterError::io_from_errno(error));
    return std::unexpected(unreadable_pack(reader));
  }
  // The directory is read with the first header.
  const int status = archive_read_next_header(reader, &pack.first);
  if (status < ARCHIVE_WARN) return std::unexpected(unreadable_pack(reader));
  if (status == ARCHIVE_EOF) pack.first = nullptr;
  return pack;
}

UpdaterError unlisted_pack_entry() {
  return UpdaterError::other("离线包条目读取失败: entry not listed in the central directory");
}

Result<std::vector<PackEntry>> read_pack_entries(const std::string& archive_path, const archive::ExtractLimits& limits) {
  auto pack = open_pack(archive_path);
  if (!pack) return std::unexpected(pack.error());
  auto directory = archive::read_zip_directory(archive_path);
  if (!directory) return std::unexpected(UpdaterError::other("无法读取离线包: " + directory.error()));

  // The reader's copy of a name ends at its first NUL; the directory's
  // names are the ones every check uses.
  archive::ZipEntryNames listed(std::move(*directory));
  archive::EntryBudget budget(limits, "离线包");
  std::vector<PackEntry> entries;
  for (archive_entry* header = pack->first; header != nullptr;) {
    if (auto counted = budget.count_entry(); !counted) return std::unexpected(counted.error());
    const auto name = listed.next();
    if (!name) return std::unexpected(unlisted_pack_entry());
    auto entry = pack_entry(*name, header);
    if (!entry) return std::unexpected(entry.error());
    entries.push_back(std::move(*entry));
    const int status = archive_read_next_header(pack->reader.get(), &header);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return std::unexpected(unreadable_pack_entry(pack->reader.get()));
  }
  return entries;
}

}  // namespace zyq::snapshots
