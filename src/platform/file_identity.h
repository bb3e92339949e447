// Telling whether two paths name the same file or folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zyq::platform {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the entry itself (a link is not followed); nothing when
// it cannot be examined.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

}  // namespace zyq::platform
