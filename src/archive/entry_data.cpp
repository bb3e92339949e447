/*
 * Enforces per-entry, total-size and entry-count limits while streaming an entry's blocks into a
 * new file. copy_entry_data asks the budget to spend each block's growth before writing it, so a
 * limit stops the copy before those bytes reach the file. On any failure the file is abandoned.
 */
#include "archive/entry_data.h"

#include "archive/archive_reader.h"
#include "model/byte_size.h"

namespace zyq::archive {

Result<void> EntryBudget::admit(std::string_view name, std::uint64_t more, std::uint64_t so_far) const {
  // so_far is the entry's current length. With an entry limit of 100, so_far 90 and more 20, this
  // fails without touching total_.
  if (so_far + more > limits_.entry_bytes) {
    return std::unexpected(UpdaterError::io_message(word_ + "条目超过 " + format_byte_size(limits_.entry_bytes) +
                                                    " 上限: " + std::string(name)));
  }
  if (total_ + more > limits_.total_bytes) {
    return std::unexpected(
        UpdaterError::io_message(word_ + "解压后超过 " + format_byte_size(limits_.total_bytes) + " 上限"));
  }
  return {};
}

Result<void> EntryBudget::spend(std::string_view name, std::uint64_t more, std::uint64_t so_far) {
  if (auto fits = admit(name, more, so_far); !fits) return fits;
  // Only spend changes the total; admit alone checks without counting.
  total_ += more;
  return {};
}

Result<void> EntryBudget::count_entry() {
  // The count grows before the check, so with a limit of 3 the fourth call fails.
  if (++entries_ > limits_.entries) {
    return std::unexpected(UpdaterError::io_message(word_ + "条目数超过上限 " + std::to_string(limits_.entries)));
  }
  return {};
}

Result<std::uint64_t> copy_entry_data(::archive* reader, std::string_view name, platform::NewFile& file,
                                      EntryBudget& budget, const UnreadableEntry& unreadable) {
  std::uint64_t end = 0;
  bool first = true;
  while (true) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) {
      file.abandon();
      // A failure before any block goes through the caller's hook; later failures use the reader's
      // own message.
      if (first) return std::unexpected(unreadable(reader));
      return std::unexpected(UpdaterError::io_message(archive_message(reader)));
    }
    first = false;
    const auto at = static_cast<std::uint64_t>(offset);
    // Holes count as written: they still become bytes of the file.
    const std::uint64_t grows = at + size > end ? at + size - end : 0;
    if (auto fits = budget.spend(name, grows, end); !fits) {
      file.abandon();
      return std::unexpected(fits.error());
    }
    if (auto put = file.write_at(at, {static_cast<const char*>(block), size}); !put) {
      file.abandon();
      return std::unexpected(UpdaterError::io(put.error()));
    }
    end += grows;
  }
  return end;
}

}  // namespace zyq::archive
