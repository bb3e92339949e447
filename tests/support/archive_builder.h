// Building archives byte by byte, hostile ones included: any entry name
// (climbing, absolute, drive or network prefixes), links, hard links,
// special files, duplicate names, sizes in the headers that lie, and
// streams cut short. Nothing here checks what it is given.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zyq::test {

enum class EntryType { File, Folder, Symlink, Hardlink, Fifo, CharDevice };

struct ArchiveEntry {
  std::string name;
  EntryType type = EntryType::File;
  std::string content;      // a file's bytes
  std::string link_target;  // symbolic and hard links
  unsigned mode = 0644;     // permission bits
  // The size the headers claim instead of the content's real length.
  std::optional<std::uint64_t> declared_size;
  // A ZIP local header's name when it is not the central directory's.
  std::optional<std::string> local_name;
  // False: a ZIP entry made on a system without Unix modes (MS-DOS), as
  // other tools and packs of earlier versions write them.
  bool unix_mode = true;
};

// Shorthands for the common kinds.
ArchiveEntry file_entry(std::string name, std::string content, unsigned mode = 0644);
ArchiveEntry folder_entry(std::string name);
ArchiveEntry symlink_entry(std::string name, std::string target);
ArchiveEntry hardlink_entry(std::string name, std::string target);

// A POSIX tar stream (ustar, with pax records for long names), ended by two
// zero blocks.
std::string tar_bytes(const std::vector<ArchiveEntry>& entries);

// The bytes as one gzip member.
std::string gzip_bytes(std::string_view data);

// tar_bytes then gzip_bytes: what npm publishes.
std::string tgz_bytes(const std::vector<ArchiveEntry>& entries);

enum class ZipMethod { Stored, Deflated };

// How the archive ends: the classic end record, or the large-archive end
// record and its locator before it, with every local header's position in
// the large-file extra field.
enum class ZipEnd { Classic, Zip64 };

// A ZIP archive with a central directory; entries carry Unix modes (so
// links and special files are marked as such) unless told otherwise, and
// UTF-8 names.
std::string zip_bytes(const std::vector<ArchiveEntry>& entries, ZipMethod method = ZipMethod::Deflated,
                      ZipEnd end = ZipEnd::Classic);

// Writes the bytes to the file, creating its folder.
void write_bytes(const std::filesystem::path& file, std::string_view bytes);

// Incompressible bytes from a fixed seed, so a cut stream still ends in the
// middle of a known entry.
std::string noise(std::size_t size, std::uint32_t seed = 1);

}  // namespace zyq::test
