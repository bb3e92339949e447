// The command dispatcher: routes a call of the page to its row.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "app/command_context.h"
#include "app/command_reply.h"

namespace zyq::app {

struct CommandCall {
  std::string name;
  nlohmann::json args;  // an object of camel-case keys
  ReplyFn reply;
};

// False for a name outside the command table, leaving `call` untouched.
// Otherwise the command owns the call: a synchronous one has replied when
// this returns, an asynchronous one replies from the main thread when its
// task ends. A body that throws is answered with an error text.
bool invoke_handler(CommandContext& context, CommandCall& call);

// invoke_handler, answering an unknown name with "Command {} not found".
void dispatch_command(CommandContext& context, CommandCall call);

std::string command_not_found(std::string_view name);

}  // namespace zyq::app
