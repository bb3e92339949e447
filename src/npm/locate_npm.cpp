/*
 * Finds a Node.js program and npm's npm-cli.js script, first by walking the PATH folders in order
 * and then through a list of fixed fallback places. For each candidate folder, the helpers look
 * for the script and then for a node, preferring one in the same folder. npm_command turns a found
 * pair into a start command and otherwise falls back to a plain program search for npm.
 */
#include "npm/locate_npm.h"

#include <array>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "platform/program_search.h"

namespace zyq::npm {
namespace {

namespace fs = std::filesystem;

// A missing path or a denied access reads as false instead of throwing.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::optional<fs::path> script_in(const fs::path& folder) {
  const fs::path beside = folder / "node_modules" / "npm" / "bin" / "npm-cli.js";
  if (is_file(beside)) return beside;
  std::error_code ec;
  // canonical follows every link, so a D/npm link into npm's bin folder resolves to npm-cli.js
  // itself; when D/npm is missing, ec is set and the folder is passed over.
  const fs::path linked = fs::canonical(folder / "npm", ec);
  if (!ec && linked.filename() == "npm-cli.js" && is_file(linked)) return linked;
  return std::nullopt;
}

std::optional<fs::path> node_for(const fs::path& folder, const std::vector<fs::path>& path) {
  if (platform::is_executable_file(folder / "node")) return folder / "node";
  for (const fs::path& entry : path) {
    if (platform::is_executable_file(entry / "node")) return entry / "node";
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
  const std::vector<fs::path> path =
      path_variable ? platform::search_path_folders(*path_variable) : std::vector<fs::path>{};
  for (const fs::path& folder : path) {
    const auto script = script_in(folder);
    if (!script) continue;
    // A folder with a script but no node anywhere is skipped, and the search goes on to the next
    // folder.
    if (auto node = node_for(folder, path)) return NpmLocation{*node, *script};
  }
  for (const NpmFallback& fallback : fallbacks) {
    if (!is_file(fallback.script)) continue;
    if (auto node = node_for(fallback.node_folder, path)) return NpmLocation{*node, fallback.script};
  }
  return std::nullopt;
}

std::optional<NpmLocation> locate_npm() {
  const char* path = std::getenv("PATH");
  // With PATH unset, only the fallbacks are tried, and their node only in each fallback's own
  // folder, since the PATH folder list is then empty.
  return locate_npm_in(path != nullptr ? std::optional<std::string_view>(path) : std::nullopt, standard_npm_fallbacks());
}

std::optional<std::vector<std::string>> npm_command() {
  // Two entries, node then script, so npm starts without a shell or its #! line; the single-entry
  // form comes only when no pair is found.
  if (auto location = locate_npm()) return std::vector<std::string>{location->node.string(), location->script.string()};
  if (auto npm = platform::find_program("npm")) return std::vector<std::string>{npm->string()};
  return std::nullopt;
}

}  // namespace zyq::npm
