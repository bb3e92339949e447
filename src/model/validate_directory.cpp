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

bool is_relative_folder_path(std::string_view path) {
  return !path.empty() && !std::filesystem::path(path).is_absolute();
}

std::expected<void, std::string> validate_chosen_folder(std::string_view path) {
  if (path.empty()) return {};
  if (is_relative_folder_path(path)) return std::unexpected(std::string(kNotAbsolutePath));
  return validate_directory(path);
}

Result<void> refuse_relative_folder(std::string_view path) {
  if (is_relative_folder_path(path)) return std::unexpected(UpdaterError::other(std::string(kNotAbsolutePath)));
  return {};
}

}  // namespace zyq
