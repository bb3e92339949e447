// The entry names of a ZIP archive as its central directory stores them.
//
// The archive reader hands out names as C strings, cut at the first NUL
// byte, and takes them from the local headers; a hostile archive can hide
// a climbing or otherwise refused tail behind a NUL, or give a local header
// a name other than the directory's. The directory is the archive's own
// table of contents, so its names, in full, are the ones every check and
// every write uses.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zyq::archive {

struct ZipDirectoryEntry {
  std::string name;                 // the stored bytes, NULs included
  std::uint64_t local_header = 0;  // where the entry's local header starts
  bool operator==(const ZipDirectoryEntry&) const = default;
};

// The entries in the order the archive reader visits them: by the position
// of their local headers, and of several entries that share one position
// only the first the directory lists. The end record is looked for, and the
// directory is found, the way the archive reader finds them; a directory
// that does not start where the end record says (or that is cut short)
// gives an error text, as the reader cannot be trusted to agree on it.
std::expected<std::vector<ZipDirectoryEntry>, std::string> read_zip_directory(const std::filesystem::path& archive);

// The directory's names handed out in step with the reader's entries.
class ZipEntryNames {
 public:
  explicit ZipEntryNames(std::vector<ZipDirectoryEntry> entries) : entries_(std::move(entries)) {}

  // The full name of the reader's next entry; none when the reader finds
  // an entry the directory does not list.
  std::optional<std::string_view> next() {
    if (next_ >= entries_.size()) return std::nullopt;
    return entries_[next_++].name;
  }

 private:
  std::vector<ZipDirectoryEntry> entries_;
  std::size_t next_ = 0;
};

}  // namespace zyq::archive
