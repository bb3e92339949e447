// Recording a plugin's new version after an update: in the plugin folder,
// and in the product profile that holds it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "model/updater_error.h"
#include "npm_profile/dependency_range.h"
#include "npm_profile/pnpm_profile.h"

namespace zyq::updates {

// Sets the version in the plugin's manifest when it has one (nothing else
// of the manifest changes), else the "version" of its package.json, which
// is written back pretty with sorted keys (a byte order mark it began with
// kept). A package.json beside a manifest must read too. Errors: the
// manifest's own; `ManifestMissing` (the folder) with neither file; `Io`;
// `ManifestInvalid` ("{file}: {reader's text}" or "{file}: 不是合法 JSON
// 对象").
Result<void> write_plugin_version(const std::filesystem::path& plugin_folder, std::string_view new_version);

// Rewrites the profile's dependency entry for the plugin to "^{new}" (only
// a plain version or range, and only when both versions are semantic
// versions) and the plugin's version in pnpm-lock.yaml (whole version
// tokens only; left alone when the old version is empty or equals the new).
// Takes the profile's install lock unless the caller says it holds it.
// Every failure only leaves the file concerned as it was.
enum class ProfileLock { take, held };

void rewrite_profile_versions(const std::filesystem::path& plugin_folder, std::string_view plugin_id,
                              std::string_view old_version, std::string_view new_version,
                              ProfileLock profile_lock = ProfileLock::take);

// The lock file text with the plugin's old version replaced by the new one
// in "{id}@{v}", "{id}: ^{v}", "version: {v}(react" and
// "version: {v}(@quillora", where the id and the version stand as whole
// tokens.
std::string rewrite_lock_text(std::string_view text, std::string_view plugin_id, std::string_view old_version,
                              std::string_view new_version);

}  // namespace zyq::updates
