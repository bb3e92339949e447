// The body of every command, one function each. Bodies owned by other
// subsystems are wired here as those subsystems land; until then they read
// their arguments and reply a clear "not available" error.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

#include "shell/command_context.h"
#include "shell/command_reply.h"

namespace zyq::shell::commands {

using Args = nlohmann::json;

// The error reply of a command whose body is not part of this build yet.
CommandReply not_available(std::string_view command);

// Settings, state and small utilities (commands_settings.cpp).
CommandReply get_config(CommandContext& context, const Args& args);
CommandReply update_config(CommandContext& context, const Args& args);
CommandReply get_auto_update_state(CommandContext& context, const Args& args);
CommandReply validate_directory(CommandContext& context, const Args& args);
CommandReply open_external(CommandContext& context, const Args& args);
CommandReply list_install_targets(CommandContext& context, const Args& args);

// Installed plugins and the catalog (commands_inventory.cpp).
CommandReply auto_scan_plugins(CommandContext& context, const Args& args);
CommandReply scan_plugins(CommandContext& context, const Args& args);
CommandReply set_plugin_enabled(CommandContext& context, const Args& args);
CommandReply open_plugin_folder(CommandContext& context, const Args& args);
CommandReply get_catalog_trust(CommandContext& context, const Args& args);
CommandReply list_catalog_plugins(CommandContext& context, const Args& args);

// The product's processes, environment and local web server (commands_runtime.cpp).
CommandReply is_zyq_running(CommandContext& context, const Args& args);
CommandReply list_zyq_processes(CommandContext& context, const Args& args);
CommandReply kill_zyq_processes(CommandContext& context, const Args& args);
CommandReply kill_zyq_processes_elevated(CommandContext& context, const Args& args);
CommandReply check_environment(CommandContext& context, const Args& args);
CommandReply get_zyq_version(CommandContext& context, const Args& args);
CommandReply server_status(CommandContext& context, const Args& args);
CommandReply server_start(CommandContext& context, const Args& args);
CommandReply server_stop(CommandContext& context, const Args& args);
CommandReply server_restart(CommandContext& context, const Args& args);

// Updates, installs and backups (commands_updates.cpp).
CommandReply check_updates(CommandContext& context, const Args& args);
CommandReply check_single_update(CommandContext& context, const Args& args);
CommandReply update_plugin(CommandContext& context, const Args& args);
CommandReply install_plugin(CommandContext& context, const Args& args);
CommandReply uninstall_plugin(CommandContext& context, const Args& args);
CommandReply list_backups(CommandContext& context, const Args& args);
CommandReply restore_backup(CommandContext& context, const Args& args);

// MCP server entries (commands_mcp.cpp).
CommandReply mcp_list(CommandContext& context, const Args& args);
CommandReply mcp_probe(CommandContext& context, const Args& args);
CommandReply mcp_toggle(CommandContext& context, const Args& args);
CommandReply mcp_save_env(CommandContext& context, const Args& args);
CommandReply mcp_apply_config(CommandContext& context, const Args& args);

// Bundles (commands_bundles.cpp).
CommandReply list_bundles(CommandContext& context, const Args& args);
CommandReply preview_bundle(CommandContext& context, const Args& args);
CommandReply install_bundle(CommandContext& context, const Args& args);
CommandReply cancel_bundle_install(CommandContext& context, const Args& args);
CommandReply is_cancelled(CommandContext& context, const Args& args);

// Snapshots and offline packs (commands_snapshots.cpp).
CommandReply snapshot_export(CommandContext& context, const Args& args);
CommandReply snapshot_preview(CommandContext& context, const Args& args);
CommandReply snapshot_apply(CommandContext& context, const Args& args);
CommandReply offline_pack(CommandContext& context, const Args& args);
CommandReply offline_apply(CommandContext& context, const Args& args);

// The program's own updates (commands_self_update.cpp).
CommandReply check_self_update(CommandContext& context, const Args& args);
CommandReply self_update(CommandContext& context, const Args& args);
CommandReply launch_auto_update(CommandContext& context, const Args& args);

// File dialogs (commands_dialogs.cpp).
CommandReply pick_directory(CommandContext& context, const Args& args);
CommandReply pick_file(CommandContext& context, const Args& args);
CommandReply pick_save_file(CommandContext& context, const Args& args);

}  // namespace zyq::shell::commands
