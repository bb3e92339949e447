// Writing a ZIP archive of files and links: one deflated entry each, no
// folder entries, UTF-8 names, the Unix mode in every entry (0644 unless a
// file's own execute bits say otherwise; a link marked as one, its target
// as its content), and one modification time for every entry.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "model/updater_error.h"
#include "platform/new_file.h"

namespace zyq::snapshots {

// The format's DOS date and time fields (two-second steps).
struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  bool operator==(const DosTime&) const = default;
};

// The UTC reading of `when`; a moment the fields cannot hold (before 1980
// or after 2107) gives 1980-01-01 00:00:00.
DosTime dos_time_utc(std::chrono::system_clock::time_point when);

// Where an entry's bytes come from: up to `buffer.size()` bytes per call,
// 0 at the end.
using ReadChunk = std::function<std::expected<std::size_t, std::error_code>(std::span<char> buffer)>;

class ZipWriter {
 public:
  // Writes into `file`, a new file of our own, from its start.
  ZipWriter(platform::ExclusiveFile file, DosTime when) : file_(std::move(file)), when_(when) {}

  // Compresses at level 6 what `read` gives and appends it under `name`,
  // one block at a time, so a file of any size needs only a block of
  // memory. A name already in the archive fails with "zip 写入失败: {}";
  // content or an archive too large for the format without its large-file
  // extension fails with the I/O kind, as do read and write failures.
  // `permissions` are the Unix permission bits the entry carries; only the
  // 0777 bits are kept.
  Result<void> add_file(std::string_view name, const ReadChunk& read, std::uint32_t permissions = 0644);

  // A symbolic link entry: its content is `target`, as Unix ZIP tools store
  // links. Fails as add_file does.
  Result<void> add_link(std::string_view name, std::string_view target);

  // Writes the central directory ("zip 收尾失败: {}" when that fails), flushes
  // the file to the device and closes it; returns the archive's size.
  Result<std::uint64_t> finish();

  const std::filesystem::path& path() const { return file_.path(); }
  std::uint64_t entry_count() const { return entries_; }

 private:
  Result<void> append(std::string_view bytes);
  Result<void> add_entry(std::string_view name, const ReadChunk& read, std::uint32_t unix_mode);

  platform::ExclusiveFile file_;
  DosTime when_;
  std::uint64_t size_ = 0;  // bytes written so far
  std::string central_;  // the central directory, built as entries are added
  std::unordered_set<std::string> names_;
  std::uint64_t entries_ = 0;
};

}  // namespace zyq::snapshots
