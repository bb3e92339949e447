// The product's processes, environment and local web server.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/commands.h"
#include "npm/locate_npm.h"
#include "runtime/environment_check.h"
#include "runtime/process_info.h"
#include "runtime/product_processes.h"
#include "runtime/web_server.h"
#include "runtime/zyq_version.h"

namespace zyq::app {
namespace {

// A missing port and a null one both mean none.
struct ServerPortArgs {
  std::optional<std::uint16_t> port;
};

}  // namespace
}  // namespace zyq::app

template <>
struct zyq::json::Record<zyq::app::ServerPortArgs> {
  using S = zyq::app::ServerPortArgs;
  // The port is the only argument, and optional() lets the page leave it out.
  static constexpr auto fields = std::make_tuple(optional("port", &S::port));
};

namespace zyq::app {
namespace {

using enum CommandKind;

// A thin pass-through: the context is not used, and the answer comes from the runtime body.
bool is_zyq_running(CommandContext&) { return runtime::is_zyq_running(); }

std::vector<runtime::ProcessInfo> list_zyq_processes(CommandContext&) { return runtime::list_zyq_processes(); }

// Returns the body's std::uint32_t as it is, and unlike the elevated form it has no error path.
std::uint32_t kill_zyq_processes(CommandContext&) { return runtime::kill_zyq_processes(); }

// Starts the elevation request and returns without waiting for it.
Result<std::uint32_t> kill_zyq_processes_elevated(CommandContext&) {
  // Unlike kill_zyq_processes, this can fail, and its UpdaterError goes back as the reply.
  return runtime::kill_zyq_processes_elevated();
}

std::vector<EnvCheckItem> check_environment(CommandContext& context) {
  // When npm cannot be located, value_or hands over a default NpmProgram, so the environment check
  // still runs and reports on the rest.
  return runtime::check_environment(context.state.config.copy(), npm::npm_command().value_or(runtime::NpmProgram{}));
}

std::optional<std::string> get_zyq_version(CommandContext& context) {
  // Reads the version from the configured plugin directory, so it follows whatever update_config
  // last stored.
  return runtime::get_zyq_version(context.state.config.copy().plugin_directory);
}

// The status, start, stop and restart commands all act on the same context.server.
ServerStatus server_status(CommandContext& context) { return runtime::server_status(context.server); }

runtime::ServerReply server_start(CommandContext& context, const ServerPortArgs& args) {
  // A missing or null port reaches the body as std::nullopt, and the body decides what that means.
  return runtime::start_web_server(context.server, args.port);
}

runtime::ServerReply server_stop(CommandContext& context) { return runtime::stop_web_server(context.server); }

runtime::ServerReply server_restart(CommandContext& context, const ServerPortArgs& args) {
  // Same port handling as server_start.
  return runtime::server_restart(context.server, args.port);
}

// The web-server rows are Async, while the process, environment and version rows are Sync.
constexpr CommandRow kRows[] = {
    command<is_zyq_running>("is_zyq_running", Sync),
    command<list_zyq_processes>("list_zyq_processes", Sync),
    command<kill_zyq_processes>("kill_zyq_processes", Sync),
    command<kill_zyq_processes_elevated>("kill_zyq_processes_elevated", Sync),
    command<check_environment>("check_environment", Sync),
    command<get_zyq_version>("get_zyq_version", Sync),
    command<server_status>("server_status", Async),
    command<server_start>("server_start", Async),
    command<server_stop>("server_stop", Async),
    command<server_restart>("server_restart", Async),
};

}  // namespace

// The table is a namespace-scope constexpr array, so the span stays valid for as long as the
// program runs.
std::span<const CommandRow> runtime_commands() { return kRows; }

}  // namespace zyq::app
