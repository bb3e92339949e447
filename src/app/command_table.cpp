/*
 * Joins every area's rows into one table sorted by name, built once, and finds commands in it by
 * binary search; rows without a body reply through not_available.
 */
#include "app/command_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "app/commands.h"

namespace zyq::app {

std::span<const CommandRow> command_table() {
  // Built on the first call only; every later call returns the same rows.
  static const std::vector<CommandRow> rows = [] {
    std::vector<CommandRow> all;
    for (std::span<const CommandRow> area :
         {settings_commands(), inventory_commands(), runtime_commands(), updates_commands(), mcp_commands(),
          bundles_commands(), snapshots_commands(), self_update_commands(), dialogs_commands()}) {
      all.insert(all.end(), area.begin(), area.end());
    }
    // The sort is what lets find_command use lower_bound.
    std::ranges::sort(all, {}, &CommandRow::name);
    return all;
  }();
  return rows;
}

const CommandRow* find_command(std::string_view name) {
  const std::span<const CommandRow> rows = command_table();
  auto it = std::ranges::lower_bound(rows, name, {}, &CommandRow::name);
  // lower_bound gives the first row not less than the name, so the equality check turns a near
  // miss into nullptr.
  return it != rows.end() && it->name == name ? &*it : nullptr;
}

CommandReply not_available(std::string_view name) {
  return std::unexpected(format_updater_error(UpdaterError::other(fmt::format("命令 {} 尚未接入", name))));
}

}  // namespace zyq::app
