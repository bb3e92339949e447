// Files that carry secrets and that other users could plant: read only when
// they are regular files of sane size, written only as this user's private
// files and only ever replaced whole.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace zyq::platform {

// The failures that are ours rather than the system's.
enum class FileShapeError {
  not_regular = 1,  // a FIFO, socket or device in the file's place
};

const std::error_category& file_shape_category();
std::error_code make_error_code(FileShapeError error);

// The file's bytes. A folder fails with std::errc::is_a_directory, any other
// kind of file that is not a regular one with FileShapeError::not_regular
// (without blocking on a FIFO), and a file larger than `max_bytes` with
// std::errc::file_too_large. Links are followed.
std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              std::uint64_t max_bytes);

// Makes `target` hold exactly `bytes`: writes them to `temporary` (a fresh
// file with mode 0600, never through a link left at that name), flushes it
// to the device and renames it over `target`, then flushes the folder, so the
// target is always either the old or the new file. On a failure the target
// keeps its old content and the temporary file is removed. Both paths must
// lie in the same folder.
std::expected<void, std::error_code> replace_private_file(const std::filesystem::path& target,
                                                          const std::filesystem::path& temporary,
                                                          std::string_view bytes);

}  // namespace zyq::platform

template <>
struct std::is_error_code_enum<zyq::platform::FileShapeError> : std::true_type {};
