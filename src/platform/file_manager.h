// Showing a file or folder to the user in the desktop's file manager.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace zyq::platform {

// Asks the session's file manager to show `path` selected in its parent
// folder (org.freedesktop.FileManager1.ShowItems on the session bus). When no
// file manager answers to that name, or there is no session bus, the parent
// folder is opened with the desktop's default handler for folders instead.
// Returns once the request is on its way; it never waits for a window. A
// session bus that does not answer within a few seconds fails the call. The
// error is otherwise the desktop's own message, for example when no handler
// exists.
std::expected<void, std::string> show_in_file_manager(const std::filesystem::path& path);

}  // namespace zyq::platform
