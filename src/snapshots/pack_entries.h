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

// An entry the reader finds that the pack's directory does not list.
UpdaterError unlisted_pack_entry();

// The names an entry's path comes to once "." is dropped and each ".."
// takes back the name before it; nothing when the path holds NUL, starts
// with a root or a drive or network prefix, or climbs above its start.
std::optional<std::vector<std::string>> resolve_pack_entry(std::string_view name);

// The largest package.json or plugin.manifest.json of a pack that tells
// whether a new folder is a plugin; a larger one tells nothing.
inline constexpr std::size_t kPluginFileTextLimit = 1024 * 1024;

// What a pack holds, read before anything is written.
struct PackContents {
  std::vector<PackEntry> entries;  // in the order they are read
  // The text of every package.json and plugin.manifest.json file entry,
  // by where it lands ("a/b/package.json"): what makes a folder new to
  // the target a plugin.
  std::map<std::string, std::string, std::less<>> plugin_files;
};

// Every entry of the pack at `archive`. A pack that cannot be opened or
// read fails as the unpack reports it; more entries than `limits` allow
// fail with the limit. An entry whose path is refused or that names the
// updater's own state refuses the pack with "离线包内存在非法路径".
Result<PackContents> read_pack_entries(const std::string& archive, const archive::ExtractLimits& limits);

// "离线包内存在非法路径".
UpdaterError refused_pack_path();

}  // namespace zyq::snapshots
