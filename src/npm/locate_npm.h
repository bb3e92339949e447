// Finding Node.js and npm's command-line script, so that npm starts as
// "node npm-cli.js ..." without a shell.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zyq::npm {

struct NpmLocation {
  std::filesystem::path node;
  std::filesystem::path script;  // npm-cli.js
  bool operator==(const NpmLocation&) const = default;
};

// A place where npm may be installed outside PATH: its script, and the
// folder whose "node" is tried before the PATH folders.
struct NpmFallback {
  std::filesystem::path node_folder;
  std::filesystem::path script;
};

// Debian's npm package, then npm as installed by Node.js's own packages.
std::span<const NpmFallback> standard_npm_fallbacks();

// For each absolute folder D of `path_variable` (":"-separated, as
// platform::search_path_folders reads it): npm's script in
// D/node_modules/npm/bin, or the file that D/npm resolves to through its
// links when that is npm-cli.js. With a script found, node is D/node, or
// else the first node in the PATH folders; a script without any node is
// passed over. The fallbacks come last. Nothing is cached.
std::optional<NpmLocation> locate_npm_in(std::optional<std::string_view> path_variable,
                                         std::span<const NpmFallback> fallbacks);

// locate_npm_in with this process's PATH and the standard fallbacks.
std::optional<NpmLocation> locate_npm();

// The program and leading arguments that start npm the way installs start
// it: node and npm's script from locate_npm, else npm itself from PATH;
// none when neither is found (never a bare "npm", which would be looked for
// in the working folder).
std::optional<std::vector<std::string>> npm_command();

}  // namespace zyq::npm
