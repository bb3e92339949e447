// The records the MCP commands reply with. They are only ever written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace zyq::mcp {

// One key of a listed server's "env".
struct McpEnvKeyInfo {
  std::string key;
  // A non-empty value is stored for this server and key; always false for a
  // switched-off server.
  bool has_secret = false;

  bool operator==(const McpEnvKeyInfo&) const = default;
};

struct McpServerSummary {
  std::string server_id;
  // The entry's "name" when it is a text, else the server id.
  std::string name;
  // "streamable-http" or "stdio".
  std::string transport;
  // Each only when the entry has it as a text (args: as an array, its text
  // elements); left out of the JSON otherwise.
  std::optional<std::string> command;
  std::optional<std::vector<std::string>> args;
  std::optional<std::string> url;
  std::vector<McpEnvKeyInfo> env_keys;
  std::string description;
  // Some "env" value is a text that is not blank; always false for a
  // switched-off server.
  bool has_plain_value = false;

  bool operator==(const McpServerSummary&) const = default;
};

// The reply of `mcp_list`.
struct McpListResult {
  std::vector<McpServerSummary> enabled;
  std::vector<McpServerSummary> disabled;
  bool config_exists = false;

  bool operator==(const McpListResult&) const = default;
};

// The reply of `mcp_probe`.
struct McpProbeResult {
  bool ok = false;
  std::string detail;
  std::uint64_t latency_ms = 0;

  bool operator==(const McpProbeResult&) const = default;
};

// The replies as compact JSON text.
std::string mcp_list_result_to_json(const McpListResult& result);
std::string mcp_probe_result_to_json(const McpProbeResult& result);

}  // namespace zyq::mcp

template <>
struct zyq::json::Record<zyq::mcp::McpEnvKeyInfo> {
  using S = zyq::mcp::McpEnvKeyInfo;
  static constexpr auto fields = std::make_tuple(required("key", &S::key), required("hasSecret", &S::has_secret));
};

template <>
struct zyq::json::Record<zyq::mcp::McpServerSummary> {
  using S = zyq::mcp::McpServerSummary;
  static constexpr auto fields = std::make_tuple(
      required("serverId", &S::server_id), required("name", &S::name), required("transport", &S::transport),
      optional("command", &S::command, Flag::omit_if_none), optional("args", &S::args, Flag::omit_if_none),
      optional("url", &S::url, Flag::omit_if_none), required("envKeys", &S::env_keys),
      required("description", &S::description), required("hasPlainValue", &S::has_plain_value));
};

template <>
struct zyq::json::Record<zyq::mcp::McpListResult> {
  using S = zyq::mcp::McpListResult;
  static constexpr auto fields = std::make_tuple(required("enabled", &S::enabled), required("disabled", &S::disabled),
                                                 required("configExists", &S::config_exists));
};

template <>
struct zyq::json::Record<zyq::mcp::McpProbeResult> {
  using S = zyq::mcp::McpProbeResult;
  static constexpr auto fields = std::make_tuple(required("ok", &S::ok), required("detail", &S::detail),
                                                 required("latencyMs", &S::latency_ms));
};
