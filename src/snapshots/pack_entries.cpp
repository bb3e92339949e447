/*
 * Reads an offline ZIP pack with libarchive before anything is written, turning each entry into a
 * PackEntry with its resolved names and kind. read_pack_entries pairs each header the reader
 * yields, in order, with the next name of the pack's central directory, so every check uses the
 * directory's full name. The package.json and manifest files the walk reads are kept in memory
 * when small, or recorded by entry index so plugin_file_bytes can reopen the pack and read them
 * again. Path refusals, duplicate paths and size limits all fail the whole pack.
 */
#include "snapshots/pack_entries.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "archive/archive_reader.h"
#include "archive/entry_data.h"
#include "archive/entry_path.h"
#include "archive/zip_directory.h"
#include "inventory/own_work_names.h"
#include "inventory/plugin_manifest_file.h"
#include "platform/whole_file.h"

namespace zyq::snapshots {
namespace {

using Kind = PackEntry::Kind;

// Pack-level failure (opening or reading a header), as against unreadable_pack_entry, which
// reports a single entry.
UpdaterError unreadable_pack(::archive* reader) {
  return UpdaterError::other("无法读取离线包: " + archive::archive_message(reader));
}

// ZIP names may use either separator, so a trailing '\' marks a folder as well as '/'.
bool names_a_folder(std::string_view name) { return name.ends_with('/') || name.ends_with('\\'); }

// The name's trailing separator wins over the stored type: "a/b/" stored as a regular file is
// still a folder.
Kind kind_of(std::string_view name, archive_entry* entry) {
  const auto type = archive_entry_filetype(entry);
  if (names_a_folder(name) || type == AE_IFDIR) return Kind::folder;
  if (type == AE_IFLNK) return Kind::link;
  // Links and special files carry a Unix type in their attributes; an
  // entry without one is a plain file.
  if (type == AE_IFREG || type == 0) return Kind::file;
  return Kind::special;
}

// A name whose path climbs above its start or starts at a root yields nothing from
// resolve_pack_entry; either that or any name matching the updater's own state refuses the pack.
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
    // A link without a stored target keeps an empty link_target rather than failing.
    entry.link_target = target != nullptr ? target : "";
  }
  return entry;
}

// Only files count: a folder entry named "package.json" is not read.
bool tells_what_a_folder_is(const PackEntry& entry) {
  return entry.kind == Kind::file && !entry.names.empty() && is_read_by_the_walk(entry.names.back());
}

UpdaterError too_large_for_the_walk(std::string_view path) {
  return UpdaterError::other("离线包内的文件过大，无法按扫描的规则读取: " + std::string(path));
}

// The entry's bytes, up to the limit the scan reads such a file within.
Result<std::string> walk_file_bytes(::archive* reader, std::string_view path) {
  // Read in 16 KiB blocks; the limit is checked before each append, so a file of exactly
  // kWholeFileLimit bytes is accepted and one byte more fails.
  std::string bytes;
  char block[16 * 1024];
  for (;;) {
    const la_ssize_t read = archive_read_data(reader, block, sizeof block);
    if (read < 0) return std::unexpected(unreadable_pack_entry(reader));
    if (read == 0) return bytes;
    if (bytes.size() + static_cast<std::size_t>(read) > platform::kWholeFileLimit) {
      return std::unexpected(too_large_for_the_walk(path));
    }
    bytes.append(block, static_cast<std::size_t>(read));
  }
}

UpdaterError path_named_twice(std::string_view path) {
  return UpdaterError::other("离线包内同一路径出现多次: " + std::string(path));
}

// One entry per path: the rule judges the tree the pack makes, so a path
// written twice (the later copy landing over the one judged), or a file
// where another entry needs a folder, refuses the pack.
Result<void> one_entry_per_path(const std::vector<PackEntry>& entries) {
  // Entries whose names resolve to nothing (such as "a/..") land nowhere and are skipped in both
  // passes.
  std::set<std::string, std::less<>> named;
  std::set<std::string, std::less<>> folders;  // every folder some entry lies in
  for (const PackEntry& entry : entries) {
    if (entry.names.empty()) continue;
    std::string path = archive::join_names(entry.names);
    if (!named.insert(path).second) return std::unexpected(path_named_twice(path));
    // Every proper prefix is a folder something lies in: names {a, b, c} add "a" and "a/b".
    for (std::size_t length = 1; length < entry.names.size(); ++length) {
      folders.insert(archive::join_names(std::vector(entry.names.begin(), entry.names.begin() + static_cast<long>(length))));
    }
  }
  // A file, link or special entry whose path is also such a prefix would have to be a folder too,
  // so it is refused like a path named twice.
  for (const PackEntry& entry : entries) {
    if (entry.kind == Kind::folder || entry.names.empty()) continue;
    const std::string path = archive::join_names(entry.names);
    if (folders.contains(path)) return std::unexpected(path_named_twice(path));
  }
  return {};
}

}  // namespace

UpdaterError refused_pack_path() { return UpdaterError::other("离线包内存在非法路径"); }

bool is_read_by_the_walk(std::string_view name) {
  return name == "package.json" || name == inventory::kPluginManifestFileName;
}

UpdaterError unreadable_pack_entry(::archive* reader) {
  return UpdaterError::other("离线包条目读取失败: " + archive::archive_message(reader));
}

std::optional<std::vector<std::string>> resolve_pack_entry(std::string_view name) {
  using PathKind = archive::PathComponent::Kind;
  // NUL is rejected before splitting. For example "a/./b/../c" gives {a, c}, while "../x" fails
  // because ".." meets an empty list.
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
  // A null reader from archive_read_new means allocation failed.
  if (reader == nullptr) return std::unexpected(UpdaterError::io_message("out of memory"));
  archive_read_support_format_zip_seekable(reader);
  if (archive_read_open_filename(reader, archive_path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    const int error = archive_errno(reader);
    // Missing, forbidden or directory paths keep their errno as I/O errors; any other open failure
    // reads as an unreadable pack.
    if (error == ENOENT || error == EACCES || error == EISDIR) return std::unexpected(UpdaterError::io_from_errno(error));
    return std::unexpected(unreadable_pack(reader));
  }
  // The directory is read with the first header.
  const int status = archive_read_next_header(reader, &pack.first);
  // Statuses below ARCHIVE_WARN are ARCHIVE_FAILED or ARCHIVE_FATAL; warnings pass, and an empty
  // pack gives ARCHIVE_EOF and a null first header.
  if (status < ARCHIVE_WARN) return std::unexpected(unreadable_pack(reader));
  if (status == ARCHIVE_EOF) pack.first = nullptr;
  return pack;
}

UpdaterError encrypted_pack_entry(std::string_view name) {
  return UpdaterError::other("离线包条目读取失败: 不支持加密条目: " + std::string(name));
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
  PackContents contents{.archive = archive_path, .entries = {}, .plugin_files = {}, .large_plugin_files = {}};
  for (archive_entry* header = pack->first; header != nullptr;) {
    // Each header is counted before it is used, so a pack over the entry limit fails with the
    // budget's error.
    if (auto counted = budget.count_entry(); !counted) return std::unexpected(counted.error());
    const auto name = listed.next();
    // A header beyond the directory's names means the reader found an entry the directory does not
    // list.
    if (!name) return std::unexpected(unlisted_pack_entry());
    auto entry = pack_entry(*name, header);
    if (!entry) return std::unexpected(entry.error());
    if (tells_what_a_folder_is(*entry)) {
      // Only the walk-read files are read here, so encryption is refused just for them.
      if (archive_entry_is_encrypted(header)) return std::unexpected(encrypted_pack_entry(*name));
      std::string path = archive::join_names(entry->names);
      auto bytes = walk_file_bytes(pack->reader.get(), path);
      if (!bytes) return std::unexpected(bytes.error());
      if (bytes->size() <= kKeptPluginFileBytes) {
        contents.plugin_files.insert_or_assign(std::move(path), std::move(*bytes));
      } else {
        // entries.size() is the index this entry gets once pushed below, which plugin_file_bytes
        // later skips to.
        contents.large_plugin_files.insert_or_assign(std::move(path), contents.entries.size());
      }
    }
    contents.entries.push_back(std::move(*entry));
    const int status = archive_read_next_header(pack->reader.get(), &header);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return std::unexpected(unreadable_pack_entry(pack->reader.get()));
  }
  // Duplicates are judged only once all entries are known, so insert_or_assign above may briefly
  // overwrite a kept file.
  if (auto once = one_entry_per_path(contents.entries); !once) return std::unexpected(once.error());
  return contents;
}

Result<std::string> plugin_file_bytes(const PackContents& pack, std::string_view path) {
  if (const auto kept = pack.plugin_files.find(path); kept != pack.plugin_files.end()) return kept->second;
  const auto large = pack.large_plugin_files.find(path);
  if (large == pack.large_plugin_files.end()) return std::unexpected(UpdaterError::io_message("not a file the pack tells"));
  auto opened = open_pack(pack.archive);
  if (!opened) return std::unexpected(opened.error());
  archive_entry* header = opened->first;
  // Starting from the first header, index calls to archive_read_next_header reach the entry: index
  // 3 reads three more headers.
  for (std::size_t index = 0; index < large->second && header != nullptr; ++index) {
    const int status = archive_read_next_header(opened->reader.get(), &header);
    // Any status besides OK or WARN, EOF included, ends the walk with no header, reported as an
    // unreadable entry.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) header = nullptr;
  }
  if (header == nullptr) return std::unexpected(unreadable_pack_entry(opened->reader.get()));
  // The same limit applies here as when the pack was first read.
  return walk_file_bytes(opened->reader.get(), path);
}

}  // namespace zyq::snapshots
