// The rows of each area of commands; command_table() joins them. A new
// command is a row and a body in its area's file; a new area adds its list
// here and to the join.
#pragma once

#include <span>

#include "app/command_table.h"

namespace zyq::app {

std::span<const CommandRow> settings_commands();     // commands_settings.cpp
std::span<const CommandRow> inventory_commands();    // commands_inventory.cpp
std::span<const CommandRow> runtime_commands();      // commands_runtime.cpp
std::span<const CommandRow> updates_commands();      // commands_updates.cpp
std::span<const CommandRow> mcp_commands();          // commands_mcp.cpp
std::span<const CommandRow> bundles_commands();      // commands_bundles.cpp
std::span<const CommandRow> snapshots_commands();    // commands_snapshots.cpp
std::span<const CommandRow> self_update_commands();  // commands_self_update.cpp
std::span<const CommandRow> dialogs_commands();      // commands_dialogs.cpp

}  // namespace zyq::app
