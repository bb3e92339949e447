#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace zyq::platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

class FileShapeCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "file shape"; }
  std::string message(int value) const override {
    switch (static_cast<FileShapeError>(value)) {
      case FileShapeError::not_regular:
        return "not a regular file";
    }
    return "unexpected kind of file";
  }
};

std::error_code write_fresh_private_file(const std::filesystem::path& path, std::string_view bytes) {
  // A leftover of an earlier failed write, or a link planted at this name,
  // goes first: O_EXCL then guarantees a new file that only we can read.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return last_error();
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  if (file.get() < 0) return last_error();
  if (auto failure = write_all(file.get(), bytes)) return failure;
  if (::fsync(file.get()) != 0) return last_error();
  return file.close();
}

// After a rename the new name is only durable once the folder is flushed. A
// failure here changes nothing about the file's content, so it is ignored.
void sync_folder(const std::filesystem::path& folder) {
  UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

}  // namespace

const std::error_category& file_shape_category() {
  static const FileShapeCategory category;
  return category;
}

std::error_code make_error_code(FileShapeError error) { return {static_cast<int>(error), file_shape_category()}; }

std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              std::uint64_t max_bytes) {
  // O_NONBLOCK keeps the open from waiting for a writer when a FIFO stands here.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) return std::unexpected(last_error());
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(last_error());
  if (S_ISDIR(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(info.st_mode)) return std::unexpected(make_error_code(FileShapeError::not_regular));
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    return std::unexpected(std::make_error_code(std::errc::file_too_large));
  }
  std::string content;
  content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[64 * 1024];
  while (true) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (got == 0) break;
    // The file may grow while it is read.
    if (content.size() + static_cast<std::size_t>(got) > max_bytes) {
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

std::expected<void, std::error_code> replace_private_file(const std::filesystem::path& target,
                                                          const std::filesystem::path& temporary,
                                                          std::string_view bytes) {
  std::error_code failure = write_fresh_private_file(temporary, bytes);
  if (!failure && ::rename(temporary.c_str(), target.c_str()) != 0) failure = last_error();
  if (failure) {
    ::unlink(temporary.c_str());
    return std::unexpected(failure);
  }
  sync_folder(target.parent_path());
  return {};
}

}  // namespace zyq::platform
