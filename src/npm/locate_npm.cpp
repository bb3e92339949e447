#include "npm/locate_npm.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "text/utf8.h"

namespace zyq::npm {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> path_folders(std::optional<std::string_view> variable) {
  std::vector<fs::path> folders;
  if (!variable || !text::is_valid_utf8(*variable)) return folders;
  std::string_view rest = *variable;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    // An empty or relative entry would search the working folder, which
    // anybody may have filled.
    if (!entry.empty() && entry.front() == '/') folders.emplace_back(entry);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return folders;
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_program(const fs::path& path) { return is_file(path) && ::access(path.c_str(), X_OK) == 0; }

std::optional<fs::path> script_in(const fs::path& folder) {
  const fs::path beside = folder / "node_modules" / "npm" / "bin" / "npm-cli.js";
  if (is_file(beside)) return beside;
  std::error_code ec;
  const fs::path linked = fs::canonical(folder / "npm", ec);
  if (!ec && linked.filename() == "npm-cli.js" && is_file(linked)) return linked;
  return std::nullopt;
}

std::optional<fs::path> node_for(const fs::path& folder, const std::vector<fs::path>& path) {
  if (is_program(folder / "node")) return folder / "node";
  for (const fs::path& entry : path) {
    if (is_program(entry / "node")) return entry / "node";
  }
  return std::nullopt;
}

}  // namespace

std::span<const NpmFallback> standard_npm_fallbacks() {
  static const std::array fallbacks = {
      NpmFallback{"/usr/bin", "/usr/share/nodejs/npm/bin/npm-cli.js"},
      NpmFallback{"/usr/bin", "/usr/lib/node_modules/npm/bin/npm-cli.js"},
      NpmFallback{"/usr/local/bin", "/usr/local/lib/node_modules/npm/bin/npm-cli.js"},
  };
  return fallbacks;
}

std::optional<NpmLocation> locate_npm_in(std::optional<std::string_view> path_variable,
                                         std::span<const NpmFallback> fallbacks) {
  const std::vector<fs::path> path = path_folders(path_variable);
  for (const fs::path& folder : path) {
    const auto script = script_in(folder);
    if (!script) continue;
    if (auto node = node_for(folder, path)) return NpmLocation{*node, *script};
  }
  for (const NpmFallback& fallback : fallbacks) {
    if (!is_file(fallback.script)) continue;
    if (auto node = node_for(fallback.node_folder, path)) return NpmLocation{*node, fallback.script};
  }
  return std::nullopt;
}

namespace {

std::optional<std::string_view> process_path() {
  const char* path = std::getenv("PATH");
  return path != nullptr ? std::optional<std::string_view>(path) : std::nullopt;
}

}  // namespace

std::optional<NpmLocation> locate_npm() { return locate_npm_in(process_path(), standard_npm_fallbacks()); }

std::optional<fs::path> find_on_path(std::string_view name) {
  for (const fs::path& folder : path_folders(process_path())) {
    if (is_program(folder / name)) return folder / name;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> npm_command() {
  if (auto location = locate_npm()) return std::vector<std::string>{location->node.string(), location->script.string()};
  if (auto npm = find_on_path("npm")) return std::vector<std::string>{npm->string()};
  return std::nullopt;
}

}  // namespace zyq::npm
