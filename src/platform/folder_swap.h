// Renames that either happen whole or not at all, for replacing folders.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace zyq::platform {

// Swaps the two entries in one step: each name afterwards names what the
// other named. Both must exist and lie on one file system.
std::expected<void, std::error_code> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// Renames `from` to `to` unless `to` exists, which fails with EEXIST
// instead of replacing it.
std::expected<void, std::error_code> rename_no_replace(const std::filesystem::path& from,
                                                       const std::filesystem::path& to);

}  // namespace zyq::platform
