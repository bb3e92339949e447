// Short texts for byte counts, as the download progress lines show them.
#pragma once

#include <cstdint>
#include <string>

namespace zyq {

// "512 B", "1.5 KB", "3.2 MB", "1.50 GB": powers of 1024, no unit above GB.
std::string format_byte_size(std::uint64_t bytes);

}  // namespace zyq
