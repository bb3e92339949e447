/*
 * Looks a call's name up in the command table and runs its row. A synchronous row runs at once and
 * replies before the call returns; any other row goes through the task runner, which replies
 * later. Either way, an exception thrown by a row becomes an error text that names the command.
 */
#include "app/dispatcher.h"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "app/command_table.h"
#include "app/task_runner.h"

namespace zyq::app {

namespace {

// Both the direct path and the task path go through here, so a row's exception never escapes to
// the caller or to a task thread.
CommandReply run_row(const CommandRow& row, CommandContext& context, const nlohmann::json& args) {
  try {
    return row.run(context, row.name, args);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("command {} failed: {}", row.name, e.what()));
  } catch (...) {
    return std::unexpected(fmt::format("command {} failed", row.name));
  }
}

}  // namespace

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

bool invoke_handler(CommandContext& context, CommandCall& call) {
  const CommandRow* row = find_command(call.name);
  if (row == nullptr) return false;
  if (row->kind == CommandKind::Sync) {
    // The reply is moved out before it is invoked, so the call no longer holds it once the command
    // has answered.
    auto reply = std::move(call.reply);
    reply(run_row(*row, context, call.args));
    return true;
  }
  context.tasks.run([row, &context, args = std::move(call.args)] { return run_row(*row, context, args); },
                    std::move(call.reply));
  return true;
}

void dispatch_command(CommandContext& context, CommandCall call) {
  if (invoke_handler(context, call)) return;
  call.reply(std::unexpected(command_not_found(call.name)));
}

}  // namespace zyq::app
