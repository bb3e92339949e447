// The entries of an offline pack, all read before anything is written: an
// offline pack carries plugin folders and nothing else, so one entry
// anywhere else refuses the whole pack (pack_places.h).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/extract_limits.h"
#include "model/updater_error.h"

struct archive_entry;

namespace zyq::snapshots {

struct PackEntry {
  enum class Kind { folder, file, link, special };
  std::string name;                // as the pack's directory stores it, in full
  std::vector<std::string> names;  // where it lands below the target
  Kind kind = Kind::file;
  std::string link_target;         // a link's target as stored
  // How many of `names` make the plugin folder it lies in (a folder entry
  // on the way to one may have fewer names); place_pack_entries sets it.
  std::size_t plugin_folder = 0;

  std::span<const std::string> folder() const {
    return std::span(names).first(std::min(plugin_folder, names.size()));
  }
};

// A pack open for reading, with its first entry's header read: none for a
// pack without entries.
struct OpenPack {
  archive::ArchiveReader reader;
  archive_entry* first = nullptr;
};

// Opens the pack at `archive`. A missing or unreadable file is the I/O
// error; anything the reader cannot take for a ZIP archive is "无法读取离线包".
Result<OpenPack> open_pack(const std::string& archive);

// "离线包条目读取失败: " and the reader's complaint.
UpdaterError unreadable_pack_entry(::archive* reader);

// "离线包条目读取失败: 不支持加密条目: " and the entry's name.
UpdaterError encrypted_pack_entry(std::string_view name);

// An entry the reader finds that the pack's directory does not list.
UpdaterError unlisted_pack_entry();

// The names an entry's path comes to once "." is dropped and each ".."
// takes back the name before it; nothing when the path holds NUL, starts
// with a root or a drive or network prefix, or climbs above its start.
std::optional<std::vector<std::string>> resolve_pack_entry(std::string_view name);

// Whether the scan's walk reads the file of this name to tell what a folder
// is (package.json, plugin.manifest.json).
bool is_read_by_the_walk(std::string_view name);

// The bytes of such files kept in memory while the pack is judged; a
// larger one, up to the scan's own limit, is read again from the pack when
// the walk asks for it.
inline constexpr std::size_t kKeptPluginFileBytes = 1024 * 1024;

// What a pack holds, read before anything is written.
struct PackContents {
  std::string archive;             // the pack's path
  std::vector<PackEntry> entries;  // in the order they are read
  // The bytes of every file entry the walk reads, by where it lands
  // ("a/b/package.json"): what makes a folder new to the target a plugin
  // or a profile. A larger one is named by its place among the entries.
  std::map<std::string, std::string, std::less<>> plugin_files;
  std::map<std::string, std::size_t, std::less<>> large_plugin_files;
};

// Every entry of the pack at `archive`. A pack that cannot be opened or
// read fails as the unpack reports it; more entries than `limits` allow
// fail with the limit. An entry whose path is refused or that names the
// updater's own state refuses the pack with "离线包内存在非法路径". A pack
// in which two entries land on one path (also once "." and ".." are
// followed, or as a file and a folder) is refused with
// "离线包内同一路径出现多次", and one holding a file the walk reads that the
// scan could not read within its limit with "离线包内的文件过大，无法按扫描的规则读取":
// what the pack is judged by is exactly what lands.
Result<PackContents> read_pack_entries(const std::string& archive, const archive::ExtractLimits& limits);

// The bytes of the file the walk reads at `path` ("a/b/package.json"), as
// the pack holds them; an error when the pack holds no such file.
Result<std::string> plugin_file_bytes(const PackContents& pack, std::string_view path);

// "离线包内存在非法路径".
UpdaterError refused_pack_path();

}  // namespace zyq::snapshots
