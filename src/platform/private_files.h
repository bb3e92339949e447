// Files and folders that only this user may read.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/unique_fd.h"

namespace zyq::platform {

// Opens `path` for writing with mode 0600, created when missing and emptied
// when present (an existing file is narrowed to 0600 as well). A link at the
// path is refused.
std::expected<UniqueFd, std::error_code> open_private_file_for_writing(const std::filesystem::path& path);

// A folder with a fresh name "{prefix}XXXXXX" under `parent` that only this
// user can enter (mode 0700); never one that existed before.
std::expected<std::filesystem::path, std::error_code> make_private_folder(const std::filesystem::path& parent,
                                                                          std::string_view prefix);

// Whether `name` has the shape of the names make_private_folder gives with
// `prefix`: the prefix and six letters or digits.
bool is_private_folder_name(std::string_view name, std::string_view prefix);

// A real folder (not a link) of this user whose mode is 0700 exactly.
bool is_private_folder(const std::filesystem::path& folder);

// $XDG_RUNTIME_DIR when it is a private folder of ours; nothing when it is
// unset, missing, someone else's or open to others.
std::optional<std::filesystem::path> private_runtime_dir();

// A private folder of this user in a folder that every user may write into
// (the temporary folder), which every call with the same `name` finds again,
// also after a restart: "{base}/{name}-{uid}" when that is ours, made when
// missing; when someone else took that name first, the first of our private
// folders "{name}-{uid}-XXXXXX" in name order, made when there is none.
// Folders are told ours by owner and mode, never by name alone.
std::expected<std::filesystem::path, std::error_code> shared_private_folder(const std::filesystem::path& base,
                                                                            std::string_view name);

// The folder shared_private_folder would give when it exists already;
// creates nothing.
std::optional<std::filesystem::path> existing_shared_private_folder(const std::filesystem::path& base,
                                                                    std::string_view name);

}  // namespace zyq::platform
