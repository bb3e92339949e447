// The user's and the system's well-known folders.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

namespace zyq::platform {

// $HOME when set and not empty, else the home folder of the user database's
// entry for our user id; nothing when neither is known.
std::optional<std::filesystem::path> home_dir();

// Where per-user settings live: $XDG_CONFIG_HOME, else ~/.config.
std::optional<std::filesystem::path> roaming_app_data_dir();

// Where per-user data lives: $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> local_app_data_dir();

// $TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_dir();

// $XDG_RUNTIME_DIR: a private folder of this user's session, often absent
// outside a desktop session.
std::optional<std::filesystem::path> runtime_dir();

// The running program's own file, links resolved.
std::expected<std::filesystem::path, std::error_code> executable_path();

}  // namespace zyq::platform
