// Registering the program as the handler of its URL scheme for this user.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zyq::platform {

// One argument of a desktop entry's Exec line, always quoted: '"', '`', '$'
// and '\' escaped for the quoting rule, then '\' doubled for the string
// rule, and '%' doubled so that no field code can hide in a path. Fails for
// text that an Exec line cannot carry (control characters, bytes that are
// not UTF-8).
std::expected<std::string, std::string> quote_desktop_exec_argument(std::string_view argument);

// The desktop entry that starts `executable` with the link as its argument
// for links of `scheme`.
std::expected<std::string, std::string> url_scheme_desktop_entry(const std::filesystem::path& executable,
                                                                 std::string_view scheme);

// Writes the entry as `{applications_dir}/{app_id}.desktop`, replacing an
// earlier one through a temporary file; returns the file's path.
std::expected<std::filesystem::path, std::string> register_url_scheme(const std::filesystem::path& applications_dir,
                                                                      std::string_view app_id,
                                                                      std::string_view scheme,
                                                                      const std::filesystem::path& executable);

// $XDG_DATA_HOME/applications (else ~/.local/share/applications); nothing
// when the home folder is unknown.
std::expected<std::filesystem::path, std::string> user_applications_dir();

}  // namespace zyq::platform
