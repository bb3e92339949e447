/*
 * Works out npm's _cacache folder by trying the configuration sources in npm's order and stopping
 * at the first that names a cache. Variables come from the given entries and files are read
 * through npm_config_value. The chosen value then has its ${NAME} references expanded, and "~/"
 * and relative paths are resolved against the home folder and the profile. The one-argument
 * overload gathers this process's npm installation and environment, then delegates.
 */
#include "npm/npm_cache_folder.h"

#include <string_view>

#include "npm/locate_npm.h"
#include "npm/npm_config_text.h"
#include "platform/environment.h"
#include "platform/known_folders.h"
#include "platform/program_search.h"
#include "platform/whole_file.h"

namespace zyq::npm {
namespace {

namespace fs = std::filesystem;

// The name is matched in exact letter case and the last matching entry wins. "HOME=" yields an
// empty string, not nothing.
std::optional<std::string> variable(const std::vector<std::string>& environment, std::string_view name) {
  std::optional<std::string> found;
  for (const std::string& entry : environment) {
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      found = entry.substr(name.size() + 1);
    }
  }
  return found;
}

// The last value of `key` in the configuration file, when it has one.
std::optional<std::string> file_setting(const fs::path& file, std::string_view key) {
  // A missing or unreadable file counts as no setting, so the caller moves on to the next source.
  const auto text = platform::read_whole_file(file);
  if (!text) return std::nullopt;
  return npm_config_value(*text, key);
}

// "${NAME}" as the variable's value (left as written when it is unset),
// "${NAME?}" as the value or nothing. Of the backslashes before it half
// stay; where they are odd in number the "${NAME}" stands for itself.
std::string with_variables(std::string_view value, const std::vector<std::string>& environment) {
  std::string out;
  std::size_t at = 0;
  // With HOME=/h: "x${HOME}" gives "x/h"; a single backslash before the "$" gives "x${HOME}"; two
  // backslashes give one backslash followed by "/h"; and "${UNSET?}" gives an empty string.
  for (std::size_t open = value.find("${"); open != std::string_view::npos; open = value.find("${", open + 1)) {
    std::size_t end = open + 2;
    while (end < value.size() && std::string_view("${}?").find(value[end]) == std::string_view::npos) ++end;
    // "${" followed straight by "$", "{", "}" or "?" has no name. It is left in place and later
    // copied with the surrounding text.
    if (end == open + 2) continue;
    std::string_view name = value.substr(open + 2, end - open - 2);
    const bool optional = end < value.size() && value[end] == '?';
    if (optional) ++end;
    // A name not closed by "}", as in "${A?x}" or a trailing "${A", stays as text, and the search
    // resumes one past this "${".
    if (end >= value.size() || value[end] != '}') continue;
    std::size_t slashes = 0;
    while (open - slashes > at && value[open - slashes - 1] == '\\') ++slashes;
    out += value.substr(at, open - slashes - at);
    const std::string_view written = value.substr(open, end + 1 - open);
    out.append(slashes / 2, '\\');
    if (slashes % 2 == 1) {
      out += written;
    } else {
      const auto set = variable(environment, name);
      out += set ? *set : optional ? std::string() : std::string(written);
    }
    at = end + 1;
    // The loop's next find starts at end+1, past the closing brace, so it never searches inside
    // the reference just replaced.
    open = end;
  }
  out += value.substr(at);
  return out;
}

// A path setting as npm reads it: "~/" is the home folder, a relative path
// lies below the folder npm works in.
fs::path path_setting(const std::string& value, const fs::path& working, const std::optional<fs::path>& home) {
  // Only "~/" is expanded. A bare "~" or "~user" is joined to the working folder like any relative
  // path, while an absolute value replaces the working folder in the join.
  if (value.starts_with("~/") && home) return (*home / value.substr(2)).lexically_normal();
  return (working / value).lexically_normal();
}

}  // namespace

std::optional<fs::path> npm_cache_folder(const fs::path& profile, const std::vector<std::string>& environment,
                                         const NpmInstallation& installation) {
  const auto home_variable = variable(environment, "HOME");
  // An empty HOME counts as unset and falls back to the platform's home lookup.
  const std::optional<fs::path> home =
      home_variable && !home_variable->empty() ? std::optional(fs::path(*home_variable)) : platform::home_dir();
  const fs::path project = profile / ".npmrc";
  // The variable is tried first, then the profile's .npmrc, the user file, the global file and the
  // built-in file; the first value found wins.
  std::optional<std::string> cache = npm_config_variable(environment, "cache");
  if (!cache) cache = file_setting(project, "cache");
  if (!cache) {
    std::optional<std::string> user = npm_config_variable(environment, "userconfig");
    if (!user) user = file_setting(project, "userconfig");
    std::optional<fs::path> user_file;
    // The userconfig path is expanded and resolved against the profile like any path setting.
    // Without one, ~/.npmrc is used only when a home is known.
    if (user) user_file = path_setting(with_variables(*user, environment), profile, home);
    else if (home) user_file = *home / ".npmrc";
    if (user_file) cache = file_setting(*user_file, "cache");
  }
  if (!cache) {
    if (const auto global = npm_global_config_path(environment, installation)) cache = file_setting(*global, "cache");
  }
  // The built-in file can be found only from npm's script path, so an installation known only by
  // its node skips it.
  if (!cache && installation.script) cache = file_setting(npm_builtin_config_path(*installation.script), "cache");
  if (!cache) {
    if (!home) return std::nullopt;
    return *home / ".npm" / "_cacache";
  }
  // The setting names the folder that holds _cacache. For example, cache=~/c with home /h gives
  // /h/c/_cacache.
  return path_setting(with_variables(*cache, environment), profile, home) / "_cacache";
}

std::optional<fs::path> npm_cache_folder(const fs::path& profile) {
  NpmInstallation installation;
  // Only npm_command's two-entry node-plus-script form supplies a script. A bare npm from PATH
  // leaves the script empty, so only node is searched for.
  if (const auto command = npm_command(); command && command->size() == 2) {
    installation = {fs::path((*command)[0]), fs::path((*command)[1])};
  } else {
    installation.node = platform::find_program("node");
  }
  return npm_cache_folder(profile, platform::process_environment_entries(), installation);
}

}  // namespace zyq::npm
