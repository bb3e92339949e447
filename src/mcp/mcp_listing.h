// Listing the product's MCP servers and switching them off and on.
#pragma once

#include <chrono>
#include <string_view>

#include "mcp/mcp_records.h"
#include "mcp/mcp_secrets.h"
#include "model/updater_error.h"

namespace zyq::mcp {

// The switched-on servers of the product's MCP file and the switched-off
// ones, in ascending byte order of their ids, and whether the product's file
// exists. For switched-on servers the credential store is asked whether a
// value is stored for each "env" key; a store that cannot be used reads as
// "nothing stored". The list of switched-off servers is read leniently (any
// failure lists none). Nothing is written or created, not even a lock file.
Result<McpListResult> mcp_list(std::chrono::milliseconds secret_time_limit = kSecretStoreTimeLimit);

enum class McpSwitch { On, Off };

// Moves the entry of the trimmed `server_id` whole between the product's MCP
// file (On) and the list of switched-off servers (Off). Switching off writes
// the list first and the product's file second; switching on writes the
// product's file first and the list second, so a server that is being moved
// stands in at least one of them whenever the program stops. A switch never
// drops an entry: where the other file holds a different entry under the
// id, it is refused; an equal copy there is the same server. Errors: Other
// "server_id 不能为空", "暂存区中没有 {}（可能已启用）", "服务不存在: {}", the
// refusal of an id in both files, the refusal to switch on into a product's
// file whose top level or "mcpServers" is no object, and those of the two
// files. A switch that fails before writing creates no file or folder.
Result<void> mcp_toggle(std::string_view server_id, McpSwitch to);

}  // namespace zyq::mcp
