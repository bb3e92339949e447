// The packages npm nested in a package folder of its tree.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zyq::npm_profile {

// Whether a link that stands in node_modules in place of a package (or of
// a scope folder) is listed as one.
enum class LinkedEntries { listed, passed_over };

// The names of the packages in `folder`'s node_modules ("a", "@s/b"),
// sorted; npm's own entries there (.bin, its hidden lock) are no packages.
std::vector<std::string> nested_packages(const std::filesystem::path& folder, LinkedEntries links);

}  // namespace zyq::npm_profile
