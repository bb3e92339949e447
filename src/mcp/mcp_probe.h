// Whether one switched-on MCP server answers: a streamable-HTTP server gets
// one JSON-RPC "initialize" request and is judged by the status of the
// answer; a stdio server has its command started and watched for a moment.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "mcp/mcp_records.h"
#include "model/app_config.h"
#include "model/updater_error.h"

namespace zyq::mcp {

struct ProbeLimits {
  // For the whole HTTP exchange up to the answer's headers.
  std::chrono::milliseconds http = std::chrono::seconds(4);
  // How long a started command is watched before it counts as up and is
  // ended. A server that cannot start may take a while to say so: node
  // failing on a missing script took up to 1.4 s on a busy two-core
  // machine, so this leaves a wide margin. The probe answers as soon as the
  // command ends, so only a server that stays up waits this long.
  std::chrono::milliseconds watch = std::chrono::seconds(3);
};

// The request body: {"id":1,"jsonrpc":"2.0","method":"initialize","params":
// {"capabilities":{},"clientInfo":{"name":"zyq-plugin-updater","version":"1.0"},
// "protocolVersion":"2025-03-26"}}.
std::string initialize_request_body();

// Probes the switched-on server of the trimmed `server_id`, through the HTTP
// client that `new_api_client` builds from the settings. Once the server or
// the command has been tried the result says how it went; errors (Other
// "服务不存在: {}", "streamable-http 条目缺少 url", "stdio 条目缺少 command",
// and those of reading the product's MCP file) come only before that.
//
// HTTP: a POST to the entry's "url" (http or https only) with Accept
// "application/json, text/event-stream" and Content-Type "application/json",
// following redirects only within the address's origin (a redirect elsewhere
// is the answer); latencyMs runs until the answer's headers arrive. Stdio: "command" with the
// text elements of "args", started without a shell in a process group of its
// own, stdin and stdout as pipes and stderr discarded, not given the entry's
// "env"; latencyMs runs until the start returns. The command is watched
// until it ends or the watch time has passed; then the whole group is killed
// and the child reaped, whether it still ran or not.
Result<McpProbeResult> mcp_probe(std::string_view server_id, const AppConfig& config, const ProbeLimits& limits = {});

}  // namespace zyq::mcp
