// The two start-up steps that other subsystems carry out for the shell.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "shell/command_context.h"

namespace zyq::shell {

// Finishes or rolls back the bundle installs that an earlier run left
// unfinished; returns one text per action taken. Never fails.
std::vector<std::string> recover_bundle_installs(const std::string& plugin_directory,
                                                 const std::filesystem::path& backup_dir);

// Starts the background check for a newer version of the program; nothing
// waits for it. It reports through the page's events and AppState.
void start_auto_update_check(CommandContext& context, std::string proxy_base_url);

}  // namespace zyq::shell
