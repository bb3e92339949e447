// Writing a ZIP archive of regular files: one deflated entry per file, no
// folder entries, UTF-8 names, Unix mode 0644, and one modification time for
// every entry.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>

#include "model/updater_error.h"
#include "platform/output_file.h"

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

class ZipWriter {
 public:
  // Creates or truncates the file.
  static Result<ZipWriter> create(const std::filesystem::path& file, DosTime when);

  // Compresses `content` at level 6 and appends it under `name`. A name
  // already in the archive fails with "zip 写入失败: {}"; content or an
  // archive too large for the format without its large-file extension fails
  // with the I/O kind, as do write failures.
  Result<void> add_file(std::string_view name, std::string_view content);

  // Writes the central directory ("zip 收尾失败: {}" when that fails), flushes
  // the file to the device and closes it; returns the archive's size.
  Result<std::uint64_t> finish();

  std::uint64_t entry_count() const { return entries_; }

 private:
  ZipWriter(platform::OutputFile file, DosTime when) : file_(std::move(file)), when_(when) {}

  platform::OutputFile file_;
  DosTime when_;
  std::string central_;  // the central directory, built as entries are added
  std::unordered_set<std::string> names_;
  std::uint64_t entries_ = 0;
};

}  // namespace zyq::snapshots
