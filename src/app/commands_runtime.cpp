// The product's processes, environment and local web server.
#include <cstdint>
#include <optional>

#include "app/commands.h"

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
  static constexpr auto fields = std::make_tuple(optional("port", &S::port));
};

namespace zyq::app {
namespace {

using enum CommandKind;

constexpr CommandRow kRows[] = {
    not_built("is_zyq_running", Sync),
    not_built("list_zyq_processes", Sync),
    not_built("kill_zyq_processes", Sync),
    not_built("kill_zyq_processes_elevated", Sync),
    not_built("check_environment", Sync),
    not_built("get_zyq_version", Sync),
    not_built("server_status", Async),
    not_built<ServerPortArgs>("server_start", Async),
    not_built("server_stop", Async),
    not_built<ServerPortArgs>("server_restart", Async),
};

}  // namespace

std::span<const CommandRow> runtime_commands() { return kRows; }

}  // namespace zyq::app
