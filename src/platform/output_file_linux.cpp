/*
 * Opens a file emptied for writing and adds pieces in order, counting the bytes written in size_;
 * sync_and_close flushes, then closes.
 */
#include "platform/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace zyq::platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::expected<OutputFile, std::error_code> OutputFile::create(const std::filesystem::path& path) {
  // Mode 0666, less the umask, applies only when the file is created.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(last_error());
  return OutputFile(UniqueFd(fd));
}

std::expected<void, std::error_code> OutputFile::write(std::string_view bytes) {
  if (!fd_) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  if (auto failure = write_all(fd_.get(), bytes)) return std::unexpected(failure);
  // The count grows only after a whole piece is written, so a failed write leaves size_ at the
  // last success.
  size_ += bytes.size();
  return {};
}

std::expected<void, std::error_code> OutputFile::sync_and_close() {
  if (!fd_) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  if (::fsync(fd_.get()) != 0) return std::unexpected(last_error());
  // release empties fd_ before close, so the descriptor is closed once and later calls get
  // bad_file_descriptor.
  if (::close(fd_.release()) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace zyq::platform
