#include "platform/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zyq::platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::expected<OutputFile, std::error_code> OutputFile::create(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(last_error());
  return OutputFile(UniqueFd(fd));
}

std::expected<void, std::error_code> OutputFile::write(std::string_view bytes) {
  if (!fd_) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    size_ += static_cast<std::uint64_t>(written);
  }
  return {};
}

std::expected<void, std::error_code> OutputFile::sync_and_close() {
  if (!fd_) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  if (::fsync(fd_.get()) != 0) return std::unexpected(last_error());
  if (::close(fd_.release()) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace zyq::platform
