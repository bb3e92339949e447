// MCP server entries.
#include <string>

#include "app/commands.h"

namespace zyq::app {
namespace {

struct ServerIdArgs {
  std::string server_id;
};

struct McpToggleArgs {
  std::string server_id;
  bool enable = false;
};

struct McpSaveEnvArgs {
  std::string server_id;
  std::string key;
  std::string value;
};

}  // namespace
}  // namespace zyq::app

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

constexpr CommandRow kRows[] = {
    not_built("mcp_list", Sync),
    not_built<ServerIdArgs>("mcp_probe", Async),
    not_built<McpToggleArgs>("mcp_toggle", Sync),
    not_built<McpSaveEnvArgs>("mcp_save_env", Sync),
    not_built("mcp_apply_config", Sync),
};

}  // namespace

std::span<const CommandRow> mcp_commands() { return kRows; }

}  // namespace zyq::app
