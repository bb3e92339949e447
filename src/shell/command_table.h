// The fifty commands the page can call.
#pragma once

#include <nlohmann/json.hpp>

#include <span>
#include <string_view>

#include "shell/command_context.h"
#include "shell/command_reply.h"

namespace zyq::shell {

// Synchronous commands run on the main thread inside the call; asynchronous
// ones run as tasks, one thread per call.
enum class CommandKind { Sync, Async };

// Reads the arguments, runs the body and returns the reply. Asynchronous
// bodies run on their task's thread.
using CommandBody = CommandReply (*)(CommandContext& context, const nlohmann::json& args);

struct CommandEntry {
  std::string_view name;
  CommandKind kind;
  CommandBody body;
};

std::span<const CommandEntry> command_table();

// Exact, case-sensitive match; nullptr for any other name.
const CommandEntry* find_command(std::string_view name);

}  // namespace zyq::shell
