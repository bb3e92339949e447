// A pnpm profile: the product folder whose packages pnpm installs, two
// levels above each plugin folder.
#pragma once

#include <filesystem>
#include <optional>

namespace zyq::npm_profile {

// The profile two levels above the plugin folder, when it holds both
// package.json and pnpm-lock.yaml.
std::optional<std::filesystem::path> pnpm_profile_folder_of(const std::filesystem::path& plugin_folder);

}  // namespace zyq::npm_profile
