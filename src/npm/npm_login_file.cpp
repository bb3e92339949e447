/*
 * Writes a temporary npm configuration made of the global configuration npm would otherwise read,
 * followed by a registry login, and keeps it for one npm run. write finds the global file, makes a
 * private folder, locks it and writes the file with owner-only mode. The object then owns the
 * folder, the file and the lock, and npm_environment points npm_config_globalconfig at the file.
 * The destructor deletes the folder, and remove_abandoned_login_folders clears such folders when
 * no live lock holds them.
 */
#include "npm/npm_login_file.h"

#include <chrono>
#include <utility>

#include "npm/npm_config_text.h"
#include "platform/environment.h"
#include "platform/known_folders.h"
#include "platform/private_files.h"
#include "platform/whole_file.h"

namespace zyq::npm {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGlobalConfigVariable = "npm_config_globalconfig";
constexpr std::string_view kGlobalConfigKey = "globalconfig";

// A folder we just made: nobody else can hold it yet.
constexpr std::chrono::milliseconds kNoWait{0};

// With no "=", the whole entry is the name.
std::string_view entry_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

std::string_view entry_value(std::string_view entry) {
  const std::size_t equals = entry.find('=');
  return equals == std::string_view::npos ? std::string_view() : entry.substr(equals + 1);
}

// npm's own "npmrc" beside its bin folder may move the global configuration,
// as distributions do.
std::optional<fs::path> builtin_global_config(const fs::path& script) {
  // An unreadable built-in file means it names no global file, so the caller goes on to PREFIX.
  auto text = platform::read_whole_file(npm_builtin_config_path(script));
  if (!text) return std::nullopt;
  return npm_config_value(*text, kGlobalConfigKey);
}

// Where the login folders are made: the user's runtime folder, which only
// the user can enter, else the temporary folder.
fs::path login_folder_parent() { return platform::private_runtime_dir().value_or(platform::temp_dir()); }

}  // namespace

// Two parent steps go from bin/npm-cli.js up to npm's package folder:
// /usr/lib/node_modules/npm/bin/npm-cli.js gives /usr/lib/node_modules/npm/npmrc.
fs::path npm_builtin_config_path(const fs::path& script) { return script.parent_path().parent_path() / "npmrc"; }

std::optional<fs::path> npm_global_config_path(const std::vector<std::string>& environment,
                                               const NpmInstallation& installation) {
  // PREFIX is matched in exact letter case, and the last entry wins; it is used only after the
  // variable and the built-in file name nothing.
  std::optional<std::string_view> prefix;
  for (const std::string& entry : environment) {
    if (entry_name(entry) == "PREFIX" && entry.find('=') != std::string::npos) prefix = entry_value(entry);
  }
  // A relative globalconfig value is returned as written, without being resolved.
  if (const auto named = npm_config_variable(environment, kGlobalConfigKey)) return fs::path(*named);
  if (installation.script) {
    if (auto builtin = builtin_global_config(*installation.script)) return builtin;
  }
  // An empty PREFIX is passed over.
  if (prefix && !prefix->empty()) return fs::path(*prefix) / "etc" / "npmrc";
  if (!installation.node) return std::nullopt;
  // npm places its global prefix above the folder of the running Node.js,
  // links resolved.
  std::error_code ec;
  fs::path node = fs::canonical(*installation.node, ec);
  // When resolution fails, the path as given is used.
  if (ec) node = *installation.node;
  // For example, /opt/n/bin/node gives /opt/n/etc/npmrc.
  return node.parent_path().parent_path() / "etc" / "npmrc";
}

std::expected<NpmLoginFile, std::error_code> NpmLoginFile::write(const RegistryLogin& login,
                                                                 const NpmInstallation& installation) {
  std::string inherited;
  // A missing or unreadable global file leaves inherited empty, so the written file holds only the
  // login.
  if (auto global = npm_global_config_path(platform::process_environment_entries(), installation)) {
    if (auto text = platform::read_whole_file(*global)) inherited = std::move(*text);
  }
  auto folder = platform::make_private_folder(login_folder_parent(), kLoginFolderPrefix);
  if (!folder) return std::unexpected(folder.error());
  auto hold = platform::FileLock::hold_folder(*folder, kNoWait);
  // On failure no object owns the new folder yet, so it is removed here.
  if (!hold) {
    std::error_code ec;
    fs::remove(*folder, ec);
    return std::unexpected(hold.error());
  }
  // From here on the object owns the folder, so a failed write below removes the folder and
  // releases the lock through the destructor.
  NpmLoginFile file(*folder, *folder / "npmrc", std::move(*hold));
  auto written = platform::replace_file(file.file_, npm_login_config(inherited, login),
                                        {.mode = platform::FileMode::owner_only});
  if (!written) return std::unexpected(written.error());
  return file;
}

// The moved-from object keeps an empty folder_, so its destructor removes nothing, and the lock
// travels with the new object.
NpmLoginFile::NpmLoginFile(NpmLoginFile&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), file_(std::exchange(other.file_, {})),
      hold_(std::exchange(other.hold_, std::nullopt)) {}

NpmLoginFile::~NpmLoginFile() {
  if (folder_.empty()) return;
  std::error_code ec;
  // Errors are ignored. A folder left behind has no holder once the object is gone, so
  // remove_abandoned_login_folders can take it later.
  fs::remove_all(folder_, ec);
}

std::vector<std::string> NpmLoginFile::npm_environment() const {
  std::vector<std::string> environment = platform::process_environment_entries();
  // Every letter-case spelling of npm_config_globalconfig is dropped first, so only this entry
  // names the global file.
  std::erase_if(environment, [](const std::string& entry) { return sets_npm_config_variable(entry, kGlobalConfigKey); });
  environment.push_back(std::string(kGlobalConfigVariable) + "=" + file_.string());
  return environment;
}

void remove_abandoned_login_folders() {
  std::vector<fs::path> parents{login_folder_parent()};
  // The temporary folder is scanned as well, and only once when it is also the login folder
  // parent.
  if (parents.front() != platform::temp_dir()) parents.push_back(platform::temp_dir());
  for (const fs::path& parent : parents) {
    std::error_code ec;
    fs::directory_iterator it(parent, ec);
    // An error opening or advancing the listing ends the scan of that parent without a report.
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      const fs::path folder = it->path();
      if (!platform::is_private_folder_name(folder.filename().native(), kLoginFolderPrefix) ||
          !platform::is_private_folder(folder)) {
        continue;
      }
      // Removed while held, so that no copy starting now can take it up.
      auto hold = platform::FileLock::hold_folder(folder, kNoWait);
      // A folder whose lock another holder keeps is left alone.
      if (!hold) continue;
      std::error_code removed;
      fs::remove_all(folder, removed);
    }
  }
}

}  // namespace zyq::npm
