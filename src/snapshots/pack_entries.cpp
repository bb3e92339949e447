#include "snapshots/pack_entries.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>

#include "archive/archive_reader.h"
#include "archive/entry_data.h"
#include "archive/entry_path.h"
#include "archive/zip_directory.h"
#include "inventory/own_work_names.h"
#include "inventory/plugin_manifest_file.h"

namespace zyq::snapshots {
namespace {

using Kind = PackEntry::Kind;

UpdaterError unreadable_pack(::archive* reader) {
  return UpdaterError::other("无法读取离线包: " + archive::archive_message(reader));
}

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

Result<PackEntry> pack_entry(std::string_view name, archive_entry* header) {
  auto names = resolve_pack_entry(name);
  // A pack carries plugin files only; the updater's own state beside them
  // (backups, journal, locks, claims) is never taken from one.
  if (!names || std::ranges::any_of(*names, inventory::is_own_work_name)) {
    return std::unexpected(refused_pack_path());
  }
  PackEntry entry{.name = std::string(name), .names = std::move(*names), .kind = kind_of(name, header)};
  if (entry.kind == Kind::link) {
    const char* target = archive_entry_symlink(header);
    entry.link_target = target != nullptr ? target : "";
  }
  return entry;
}

bool tells_what_a_folder_is(const PackEntry& entry) {
  if (entry.kind != Kind::file || entry.names.empty()) return false;
  const std::string& last = entry.names.back();
  return last == "package.json" || last == inventory::kPluginManifestFileName;
}

// The entry's bytes, or none when there are more than the limit or they
// cannot be read; the unpack reads them again and reports a failure then.
std::optional<std::string> small_entry_text(::archive* reader) {
  std::string text;
  char block[16 * 1024];
  for (;;) {
    const la_ssize_t read = archive_read_data(reader, block, sizeof block);
    if (read < 0) return std::nullopt;
    if (read == 0) return text;
    if (text.size() + static_cast<std::size_t>(read) > kPluginFileTextLimit) return std::nullopt;
    text.append(block, static_cast<std::size_t>(read));
  }
}

}  // namespace

UpdaterError refused_pack_path() { return UpdaterError::other("离线包内存在非法路径"); }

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

Result<PackContents> read_pack_entries(const std::string& archive_path, const archive::ExtractLimits& limits) {
  auto pack = open_pack(archive_path);
  if (!pack) return std::unexpected(pack.error());
  auto directory = archive::read_zip_directory(archive_path);
  if (!directory) return std::unexpected(UpdaterError::other("无法读取离线包: " + directory.error()));

  // The reader's copy of a name ends at its first NUL; the directory's
  // names are the ones every check uses.
  archive::ZipEntryNames listed(std::move(*directory));
  archive::EntryBudget budget(limits, "离线包");
  PackContents contents;
  for (archive_entry* header = pack->first; header != nullptr;) {
    if (auto counted = budget.count_entry(); !counted) return std::unexpected(counted.error());
    const auto name = listed.next();
    if (!name) return std::unexpected(unlisted_pack_entry());
    auto entry = pack_entry(*name, header);
    if (!entry) return std::unexpected(entry.error());
    if (tells_what_a_folder_is(*entry)) {
      if (auto text = small_entry_text(pack->reader.get())) {
        contents.plugin_files.insert_or_assign(archive::join_names(entry->names), std::move(*text));
      }
    }
    contents.entries.push_back(std::move(*entry));
    const int status = archive_read_next_header(pack->reader.get(), &header);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return std::unexpected(unreadable_pack_entry(pack->reader.get()));
  }
  return contents;
}

}  // namespace zyq::snapshots
