/*
 * Holds the bridge's command table: a fixed array that pairs each command name the page may call
 * with its kind, Sync or Async, and the function in commands that serves it. command_table hands
 * out the whole array as a span, and find_command looks one name up in it. The entries are in
 * alphabetical order, but no lookup relies on that, because the search visits them in turn. If a
 * name were listed twice, only its first entry would ever be found.
 */
#include "shell/command_table.h"

#include <algorithm>

#include "shell/commands.h"

namespace zyq::shell {

namespace {

using enum CommandKind;
namespace c = commands;

// constexpr and of static storage, so the 50 entries are fixed at build time and pointers into
// them stay valid for the whole run. A command is reachable by name only once it has a line here.
constexpr CommandEntry kCommands[] = {
    {"auto_scan_plugins", Async, c::auto_scan_plugins},
    {"cancel_bundle_install", Sync, c::cancel_bundle_install},
    {"check_environment", Sync, c::check_environment},
    {"check_self_update", Async, c::check_self_update},
    {"check_single_update", Async, c::check_single_update},
    {"check_updates", Async, c::check_updates},
    {"get_auto_update_state", Sync, c::get_auto_update_state},
    {"get_catalog_trust", Sync, c::get_catalog_trust},
    {"get_config", Sync, c::get_config},
    {"get_zyq_version", Sync, c::get_zyq_version},
    {"install_bundle", Async, c::install_bundle},
    {"install_plugin", Async, c::install_plugin},
    {"is_cancelled", Sync, c::is_cancelled},
    {"is_zyq_running", Sync, c::is_zyq_running},
    {"kill_zyq_processes", Sync, c::kill_zyq_processes},
    {"kill_zyq_processes_elevated", Sync, c::kill_zyq_processes_elevated},
    {"launch_auto_update", Sync, c::launch_auto_update},
    {"list_backups", Sync, c::list_backups},
    {"list_bundles", Async, c::list_bundles},
    {"list_catalog_plugins", Async, c::list_catalog_plugins},
    {"list_install_targets", Sync, c::list_install_targets},
    {"list_zyq_processes", Sync, c::list_zyq_processes},
    {"mcp_apply_config", Sync, c::mcp_apply_config},
    {"mcp_list", Sync, c::mcp_list},
    {"mcp_probe", Async, c::mcp_probe},
    {"mcp_save_env", Sync, c::mcp_save_env},
    {"mcp_toggle", Sync, c::mcp_toggle},
    {"offline_apply", Async, c::offline_apply},
    {"offline_pack", Async, c::offline_pack},
    {"open_external", Sync, c::open_external},
    {"open_plugin_folder", Sync, c::open_plugin_folder},
    {"pick_directory", Async, c::pick_directory},
    {"pick_file", Async, c::pick_file},
    {"pick_save_file", Async, c::pick_save_file},
    {"preview_bundle", Async, c::preview_bundle},
    {"restore_backup", Sync, c::restore_backup},
    {"scan_plugins", Async, c::scan_plugins},
    {"self_update", Async, c::self_update},
    {"server_restart", Async, c::server_restart},
    {"server_start", Async, c::server_start},
    {"server_status", Async, c::server_status},
    {"server_stop", Async, c::server_stop},
    {"set_plugin_enabled", Sync, c::set_plugin_enabled},
    {"snapshot_apply", Async, c::snapshot_apply},
    {"snapshot_export", Async, c::snapshot_export},
    {"snapshot_preview", Async, c::snapshot_preview},
    {"uninstall_plugin", Async, c::uninstall_plugin},
    {"update_config", Sync, c::update_config},
    {"update_plugin", Async, c::update_plugin},
    {"validate_directory", Sync, c::validate_directory},
};

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

// Compares each entry's name with `name` from the top of the table, stopping at the first match;
// 50 entries make this linear scan cheap.
const CommandEntry* find_command(std::string_view name) {
  auto it = std::find_if(std::begin(kCommands), std::end(kCommands),
                         [&](const CommandEntry& entry) { return entry.name == name; });
  // Null for any name the table lacks, the empty name included. Otherwise this is a pointer into
  // the static table, which callers must not free.
  return it == std::end(kCommands) ? nullptr : it;
}

}  // namespace zyq::shell
