// How much one extraction may write: bytes per entry, bytes in all, and
// entries, so a hostile archive cannot fill the disk.
#pragma once

#include <cstdint>

namespace zyq::archive {

struct ExtractLimits {
  std::uint64_t entry_bytes = std::uint64_t{1} << 30;
  std::uint64_t total_bytes = std::uint64_t{4} << 30;
  std::uint64_t entries = 100'000;
};

}  // namespace zyq::archive
