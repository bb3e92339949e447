// Renames that either happen whole or not at all, for replacing folders.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace zyq::platform {

// Swaps the two entries in one step: each name afterwards names what the
// other named. Both must exist and lie on one file system. File systems
// that cannot swap in one step (NFS, many FUSE ones) refuse it with an
// error for which swap_refused is true.
std::expected<void, std::error_code> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether `error` says the file system cannot swap in one step, rather than
// that the swap itself went wrong.
bool swap_refused(const std::error_code& error);

// Renames `from` to `to` unless `to` exists, which fails with EEXIST
// instead of replacing it. Where the file system cannot refuse in the same
// step, the check and the rename are two steps: callers hold the lock of
// `to` against each other.
std::expected<void, std::error_code> rename_no_replace(const std::filesystem::path& from,
                                                       const std::filesystem::path& to);

}  // namespace zyq::platform
