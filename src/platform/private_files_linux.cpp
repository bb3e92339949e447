#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/known_folders.h"
#include "platform/private_files.h"

namespace zyq::platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

std::string per_user_stem(std::string_view name) { return std::string(name) + "-" + std::to_string(::geteuid()); }

// Our private folders in `base` whose names are `prefix` and six more
// characters, in name order. Anything else of that name (another user's, a
// link, a folder others can enter) is passed over.
std::vector<std::filesystem::path> private_folders_named(const std::filesystem::path& base,
                                                         const std::string& prefix) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
    const std::string name = entry.path().filename().native();
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix) && is_private_folder(entry.path()))
      found.push_back(entry.path());
  }
  std::ranges::sort(found);
  return found;
}

}  // namespace

std::expected<UniqueFd, std::error_code> open_private_file_for_writing(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(last_error());
  if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(last_error());
  return fd;
}

std::expected<std::filesystem::path, std::error_code> make_private_folder(const std::filesystem::path& parent,
                                                                          std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp never reuses an existing name; the creation mask may still take
  // bits from its 0700 that the owner needs to use the folder.
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(last_error());
  if (::chmod(pattern.c_str(), 0700) != 0) return std::unexpected(last_error());
  return std::filesystem::path(pattern);
}

bool is_private_folder_name(std::string_view name, std::string_view prefix) {
  // mkdtemp fills its six places with letters and digits.
  constexpr std::size_t kUniqueLength = 6;
  if (name.size() != prefix.size() + kUniqueLength || !name.starts_with(prefix)) return false;
  return std::ranges::all_of(name.substr(prefix.size()), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

bool is_private_folder(const std::filesystem::path& folder) {
  struct stat info{};
  if (::lstat(folder.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700;
}

std::optional<std::filesystem::path> private_runtime_dir() {
  auto runtime = runtime_dir();
  if (!runtime || !is_private_folder(*runtime)) return std::nullopt;
  return runtime;
}

std::optional<std::filesystem::path> existing_shared_private_folder(const std::filesystem::path& base,
                                                                    std::string_view name) {
  const std::string stem = per_user_stem(name);
  if (is_private_folder(base / stem)) return base / stem;
  auto existing = private_folders_named(base, stem + "-");
  if (existing.empty()) return std::nullopt;
  return existing.front();
}

// Anyone may take our usual name in a shared folder first. Then we make a
// folder of our own under a unique name; later calls find it by its prefix,
// owner and mode. Of two callers that both had to make one, each settles on
// the first in name order, so they still meet.
std::expected<std::filesystem::path, std::error_code> shared_private_folder(const std::filesystem::path& base,
                                                                            std::string_view name) {
  const std::filesystem::path usual = base / per_user_stem(name);
  if (::mkdir(usual.c_str(), 0700) == 0) ::chmod(usual.c_str(), 0700);
  if (auto existing = existing_shared_private_folder(base, name)) return *existing;
  if (auto made = make_private_folder(base, per_user_stem(name) + "-"); !made) return std::unexpected(made.error());
  if (auto made = existing_shared_private_folder(base, name)) return *made;
  return std::unexpected(std::make_error_code(std::errc::permission_denied));
}

}  // namespace zyq::platform
