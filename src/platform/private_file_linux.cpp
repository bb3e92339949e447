#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace zyq::platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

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
