/*
 * Finds the user's standard folders from the environment, following the XDG base-directory rules,
 * with the user database as the fallback for the home folder. env treats an empty variable as
 * unset, xdg_dir further drops values that are not absolute, and the config and data folders fall
 * back to paths under home_dir.
 */
#include "platform/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace zyq::platform {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::string(value);
}

// The XDG base-directory rules ignore relative values.
std::optional<std::filesystem::path> xdg_dir(const char* name) {
  auto value = env(name);
  // front() is safe here because env never yields an empty string.
  if (!value || value->front() != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(*value);
}

std::optional<std::filesystem::path> passwd_home() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no suggestion; 4096 bytes are used then.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
  while (true) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // On ERANGE the buffer doubles while it is under 1 MiB, 4096 → 8192 → …; once it reaches 1
    // MiB, another ERANGE ends in nothing below.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // An error, a missing entry or an empty home field all give nothing.
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
      return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
  }
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (auto home = env("HOME")) {
    // HOME is taken as it stands, whether absolute or not.
    return std::filesystem::path(*home);
  }
  return passwd_home();
}

std::optional<std::filesystem::path> roaming_app_data_dir() {
  if (auto dir = xdg_dir("XDG_CONFIG_HOME")) {
    return dir;
  }
  auto home = home_dir();
  if (!home) {
    return std::nullopt;
  }
  return *home / ".config";
}

std::optional<std::filesystem::path> local_app_data_dir() {
  if (auto dir = xdg_dir("XDG_DATA_HOME")) {
    return dir;
  }
  auto home = home_dir();
  if (!home) {
    return std::nullopt;
  }
  return *home / ".local" / "share";
}

std::filesystem::path temp_dir() {
  if (auto dir = env("TMPDIR")) {
    return std::filesystem::path(*dir);
  }
  return "/tmp";
}

std::optional<std::filesystem::path> runtime_dir() { return xdg_dir("XDG_RUNTIME_DIR"); }

std::expected<std::filesystem::path, std::error_code> executable_path() {
  std::error_code ec;
  // /proc/self/exe is a link to the running program's file, so the call fails where /proc is not
  // mounted.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return std::unexpected(ec);
  }
  return path;
}

}  // namespace zyq::platform
