/*
 * Routes a page call to its table entry. Synchronous bodies run at once and asynchronous ones go
 * through the task runner. Any exception from a body becomes an error reply naming the command.
 */
#include "shell/dispatcher.h"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "shell/command_table.h"
#include "shell/task_runner.h"

namespace zyq::shell {

namespace {

CommandReply run_body(const CommandEntry& entry, CommandContext& context, const nlohmann::json& args) {
  try {
    return entry.body(context, args);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("command {} failed: {}", entry.name, e.what()));
  } catch (...) {
    return std::unexpected(fmt::format("command {} failed", entry.name));
  }
}

}  // namespace

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

bool invoke_handler(CommandContext& context, CommandCall& call) {
  const CommandEntry* entry = find_command(call.name);
  // Returning before touching call.reply leaves it usable for dispatch_command's not-found reply.
  if (entry == nullptr) return false;
  if (entry->kind == CommandKind::Sync) {
    auto reply = std::move(call.reply);
    reply(run_body(*entry, context, call.args));
    return true;
  }
  // The args are moved into the task, so it owns them after this call returns. The context is
  // captured by reference and must outlive the task.
  context.tasks.run([entry, &context, args = std::move(call.args)] { return run_body(*entry, context, args); },
                    std::move(call.reply));
  return true;
}

void dispatch_command(CommandContext& context, CommandCall call) {
  if (invoke_handler(context, call)) return;
  call.reply(std::unexpected(command_not_found(call.name)));
}

}  // namespace zyq::shell
