/*
 * Splits PATH into absolute folders and searches them in order for the first regular file this
 * user may execute, much as a shell would but never in the working folder.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/program_search.h"

namespace zyq::platform {

std::vector<std::filesystem::path> search_path_folders(std::string_view path_variable) {
  std::vector<std::filesystem::path> folders;
  std::string_view rest = path_variable;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    // Empty and relative parts are skipped: "/bin::bin:/usr/bin" gives /bin and /usr/bin.
    if (!folder.empty() && folder.front() == '/') folders.emplace_back(folder);
  }
  return folders;
}

std::vector<std::filesystem::path> search_path_folders() {
  const char* path = std::getenv("PATH");
  return search_path_folders(path != nullptr ? path : "");
}

bool is_executable_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
  if (name.empty()) return std::nullopt;
  // A name with a slash is returned as given, without checking that it exists or can be executed.
  if (name.find('/') != std::string_view::npos) return std::filesystem::path(name);
  for (const auto& folder : search_path_folders()) {
    auto candidate = folder / name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace zyq::platform
