// Telling whether two paths name the same file or folder, and whether an
// entry is one this user made rather than a link or another user's file.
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

// Whether the entry itself (a link is not followed) is a folder, or a
// regular file, that belongs to this process's user.
bool is_own_folder(const std::filesystem::path& path);
bool is_own_regular_file(const std::filesystem::path& path);

}  // namespace zyq::platform
