#include "inventory/file_text.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "json/utf8.h"

namespace zyq::inventory {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

Result<std::string> read_file_text(const std::filesystem::path& path) {
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::unexpected(UpdaterError::io_from_errno(errno));
  std::string bytes;
  char buffer[16384];
  while (true) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    bytes.append(buffer, n);
    if (n < sizeof buffer) break;
  }
  if (std::ferror(file.get())) return std::unexpected(UpdaterError::io_from_errno(errno));
  auto text = json::utf8_file_text(std::move(bytes));
  if (!text) return std::unexpected(UpdaterError::io_message(text.error()));
  return std::move(*text);
}

}  // namespace zyq::inventory
