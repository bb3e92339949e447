// What an entry's status says of its content at one moment: taken again
// later, an equal stamp means the entry was neither replaced nor written
// nor had its mode changed in between.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zyq::platform {

struct EntryStamp {
  std::uint64_t inode = 0;
  std::uint32_t mode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  // The status change time, which no writer can set back.
  std::int64_t changed_ns = 0;
  bool operator==(const EntryStamp&) const = default;
};

// The stamp of the entry itself (a link is not followed); nothing when it
// cannot be examined.
std::optional<EntryStamp> entry_stamp(const std::filesystem::path& path);

}  // namespace zyq::platform
