// An installed package's package.json, read as npm reads it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zyq::npm {

// The package.json of the package in `folder`, quietly none when it is no
// regular file, over the usual limit of a file read whole, no UTF-8, or
// not one JSON object (a byte order mark before it is allowed, as npm
// allows it). A key named twice is kept twice, in its places.
std::optional<nlohmann::ordered_json> read_installed_package(const std::filesystem::path& folder);

// The "version" text of that package.json as it stands, untrimmed; of a key
// named twice the last, which npm reads. None when the file cannot be read
// as read_installed_package reads it, or the version is missing or no
// string.
std::optional<std::string> installed_version(const std::filesystem::path& folder);

}  // namespace zyq::npm
