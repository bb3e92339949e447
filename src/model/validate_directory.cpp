#include "model/validate_directory.h"

#include <filesystem>
#include <system_error>

namespace zyq {

std::expected<void, std::string> validate_directory(std::string_view path) {
  const auto missing = [] { return std::unexpected(std::string("目录不存在")); };
  // The system reads a path only up to its first NUL, so a path holding one
  // would name some other, shorter path.
  if (path.find('\0') != std::string_view::npos) {
    return missing();
  }
  std::error_code ec;
  const auto status = std::filesystem::status(std::filesystem::path(path), ec);
  if (ec || !std::filesystem::exists(status)) {
    return missing();
  }
  if (!std::filesystem::is_directory(status)) {
    return std::unexpected(std::string("路径不是目录"));
  }
  return {};
}

}  // namespace zyq
