/*
 * Reads the bytes through platform::read_whole_file under the given limit, then checks them as
 * UTF-8; either failure becomes an Io error.
 */
#include "inventory/file_text.h"

#include "text/utf8.h"

namespace zyq::inventory {

Result<std::string> read_file_text(const std::filesystem::path& path, std::uint64_t max_bytes) {
  auto bytes = platform::read_whole_file(path, max_bytes);
  if (!bytes) return std::unexpected(UpdaterError::io(bytes.error()));
  auto text = zyq::text::utf8_file_text(std::move(*bytes));
  if (!text) return std::unexpected(UpdaterError::io_message(text.error()));
  return std::move(*text);
}

}  // namespace zyq::inventory
