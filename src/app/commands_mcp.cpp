// MCP server entries.
#include <cstdint>
#include <string>

#include "app/app_state.h"
#include "app/commands.h"
#include "mcp/mcp_listing.h"
#include "mcp/mcp_probe.h"
#include "mcp/mcp_secrets.h"

namespace zyq::app {
namespace {

// Arguments of mcp_probe; the page must send the id under the JSON name serverId.
struct ServerIdArgs {
  std::string server_id;
};

// The page's enable flag picks McpSwitch::On when true and McpSwitch::Off when false.
struct McpToggleArgs {
  std::string server_id;
  bool enable = false;
};

// One environment key and its value for one server, handed unchanged to mcp::mcp_save_env.
struct McpSaveEnvArgs {
  std::string server_id;
  std::string key;
  std::string value;
};

}  // namespace
}  // namespace zyq::app

// Each Record ties a camelCase JSON name to a member, and every field in this file is marked
// required.
template <>
struct zyq::json::Record<zyq::app::ServerIdArgs> {
  using S = zyq::app::ServerIdArgs;
  static constexpr auto fields = std::make_tuple(required("serverId", &S::server_id));
};

template <>
struct zyq::json::Record<zyq::app::McpToggleArgs> {
  using S = zyq::app::McpToggleArgs;
  static constexpr auto fields = std::make_tuple(required("serverId", &S::server_id), required("enable", &S::enable));
};

template <>
struct zyq::json::Record<zyq::app::McpSaveEnvArgs> {
  using S = zyq::app::McpSaveEnvArgs;
  static constexpr auto fields =
      std::make_tuple(required("serverId", &S::server_id), required("key", &S::key), required("value", &S::value));
};

namespace zyq::app {
namespace {

using enum CommandKind;

// Takes nothing from the context; whatever mcp::mcp_list returns, error included, becomes the
// reply.
Result<mcp::McpListResult> mcp_list(CommandContext&) { return mcp::mcp_list(); }

// The probe gets the settings through config.copy(), and it is the only Async row in this table.
Result<mcp::McpProbeResult> mcp_probe(CommandContext& context, const ServerIdArgs& args) {
  return mcp::mcp_probe(args.server_id, context.state.config.copy());
}

// The bodies return nothing on success; the page is told `true`.
Result<bool> mcp_toggle(CommandContext&, const McpToggleArgs& args) {
  // The bool becomes the switch value here, so the body never sees a raw flag.
  auto done = mcp::mcp_toggle(args.server_id, args.enable ? mcp::McpSwitch::On : mcp::McpSwitch::Off);
  // The body's error is moved into the reply as it is.
  if (!done) return std::unexpected(std::move(done.error()));
  return true;
}

// Same shape as mcp_toggle: the page learns only success as true, or the body's error.
Result<bool> mcp_save_env(CommandContext&, const McpSaveEnvArgs& args) {
  auto done = mcp::mcp_save_env(args.server_id, args.key, args.value);
  if (!done) return std::unexpected(std::move(done.error()));
  return true;
}

// The std::uint64_t from the body goes to the page unchanged.
Result<std::uint64_t> mcp_apply_config(CommandContext&) { return mcp::mcp_apply_config(); }

// Each row binds a function to the name the page calls and to Sync or Async.
constexpr CommandRow kRows[] = {
    command<mcp_list>("mcp_list", Sync),
    command<mcp_probe>("mcp_probe", Async),
    command<mcp_toggle>("mcp_toggle", Sync),
    command<mcp_save_env>("mcp_save_env", Sync),
    command<mcp_apply_config>("mcp_apply_config", Sync),
};

}  // namespace

std::span<const CommandRow> mcp_commands() { return kRows; }

}  // namespace zyq::app
