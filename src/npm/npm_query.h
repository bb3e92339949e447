// Asking npm about the package tree it finds in a folder, without
// installing anything: "npm query" reads only the disk and npm's files,
// reaches no registry and runs no package's script.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zyq::npm {

// The locations ("node_modules/a", "node_modules/@s/b", ...) of the package
// folders of `folder` that npm's `selector` matches, in npm's order. The
// failure text says why npm gave no answer (it could not start, ran out of
// `time_limit`, failed, or printed no JSON list of packages).
std::expected<std::vector<std::string>, std::string> npm_query_locations(const std::filesystem::path& folder,
                                                                         std::string_view selector,
                                                                         std::chrono::milliseconds time_limit);

}  // namespace zyq::npm
