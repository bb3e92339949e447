// The private configuration file that hands npm a registry login, so that
// the login never stands in npm's command line, its environment or its logs.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "npm/registry_login.h"
#include "platform/file_lock.h"

namespace zyq::npm {

// How npm is started: its Node.js and script when known.
struct NpmInstallation {
  std::optional<std::filesystem::path> node;
  std::optional<std::filesystem::path> script;  // npm-cli.js
};

// npm's own built-in configuration file, beside the bin folder of its
// `script` (npm-cli.js).
std::filesystem::path npm_builtin_config_path(const std::filesystem::path& script);

// The global configuration file that npm started from `installation` with
// `environment` ("NAME=value" entries) would read: the file that
// npm_config_globalconfig names (in any letter case), else the one npm's
// built-in configuration names, else etc/npmrc under $PREFIX or under the
// folder above Node.js's own.
std::optional<std::filesystem::path> npm_global_config_path(const std::vector<std::string>& environment,
                                                            const NpmInstallation& installation);

// The prefix of the private folders that hold the login files.
inline constexpr std::string_view kLoginFolderPrefix = "zyq-npm-";

// A file that only this user can read, in a folder of its own, which holds
// the global configuration npm would have read followed by the login. npm
// reads it in place of that configuration, so the user's own and the
// profile's configuration files still apply. The folder is held
// (platform::FileLock::hold_folder) while the object lives, so that the
// start of another copy leaves it to the npm that reads it; the folder and
// file are removed when the object goes.
class NpmLoginFile {
 public:
  static std::expected<NpmLoginFile, std::error_code> write(const RegistryLogin& login,
                                                            const NpmInstallation& installation);
  NpmLoginFile(NpmLoginFile&& other) noexcept;
  NpmLoginFile& operator=(NpmLoginFile&&) = delete;
  NpmLoginFile(const NpmLoginFile&) = delete;
  NpmLoginFile& operator=(const NpmLoginFile&) = delete;
  ~NpmLoginFile();

  // This process's environment with npm's global configuration pointed at
  // the file: only the file's path, never the login.
  std::vector<std::string> npm_environment() const;

  const std::filesystem::path& path() const { return file_; }

 private:
  NpmLoginFile(std::filesystem::path folder, std::filesystem::path file, platform::FileLock hold)
      : folder_(std::move(folder)), file_(std::move(file)), hold_(std::move(hold)) {}
  std::filesystem::path folder_;
  std::filesystem::path file_;
  std::optional<platform::FileLock> hold_;
};

// Removes the login folders that a killed run left, in this user's runtime
// folder and in the temporary folder: only real folders of this user's with
// exactly the name shape and mode that NpmLoginFile gives them, and only
// when no running copy holds them. Failures are passed over.
void remove_abandoned_login_folders();

}  // namespace zyq::npm
