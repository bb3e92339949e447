// Writing one archive entry's data into a new file within the size limits of
// an extraction; shared by plugin updates and offline packs.
#pragma once

#include <archive.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "archive/extract_limits.h"
#include "model/updater_error.h"
#include "platform/contained_folder.h"

namespace zyq::archive {

// The bytes an extraction may still write. `archive_word` names the archive
// in the limit messages ("压缩包", "离线包").
class EntryBudget {
 public:
  EntryBudget(const ExtractLimits& limits, std::string_view archive_word) : limits_(limits), word_(archive_word) {}

  // Whether `more` bytes for an entry that already has `so_far` fit both the
  // entry's and the whole extraction's limit.
  Result<void> admit(std::string_view name, std::uint64_t more, std::uint64_t so_far) const;
  // admit, then counts the bytes.
  Result<void> spend(std::string_view name, std::uint64_t more, std::uint64_t so_far);
  // The entry-count limit; counts one entry.
  Result<void> count_entry();

 private:
  const ExtractLimits& limits_;
  std::string word_;
  std::uint64_t total_ = 0;
  std::uint64_t entries_ = 0;
};

// Makes the error for an entry whose data fails before its first block (an
// unsupported method, say).
using UnreadableEntry = std::function<UpdaterError(::archive* reader)>;

// Copies the current entry's data blocks into `file` and returns the offset
// just past the last byte written; the file is abandoned on any failure.
// Every reader complaint counts as a failure, warnings included: a checksum
// that does not match is only a warning to the reader, and a file with wrong
// bytes must not be installed.
Result<std::uint64_t> copy_entry_data(::archive* reader, std::string_view name, platform::NewFile& file,
                                      EntryBudget& budget, const UnreadableEntry& unreadable);

}  // namespace zyq::archive
