/*
 * Checks whether one switched-on MCP server answers, by HTTP or by starting its command.
 * `mcp_probe` copies the server's entry out of the product's MCP file under the files' lock and
 * releases the lock before any network or process work. The entry's transport then picks
 * `probe_http` or `probe_stdio`, and each returns ok, a detail text and a latency. Every finished
 * probe is logged at debug level with its detail and latency.
 */
#include "mcp/mcp_probe.h"

#include <fmt/format.h>

#include <vector>

#include "diagnostics/log.h"
#include "mcp/mcp_entry.h"
#include "mcp/mcp_files.h"
#include "model/api_client.h"
#include "net/http_response.h"
#include "net/http_status.h"
#include "platform/process_group_child.h"
#include "text/unicode_text.h"

namespace zyq::mcp {
namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t milliseconds_since(Clock::time_point start) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A success status or 401/403 counts as reachable, 404/405 as a wrong path, and any other status
// below 500 still counts as ok. For example, 400 or a 302 to another origin gives ok with
// "服务响应异常", while 500 and above give not ok.
McpProbeResult verdict_for_status(long status, std::uint64_t latency_ms) {
  const std::string code = std::to_string(status);
  if (net::is_success(status)) return {true, "HTTP " + code + "，MCP 端点可达", latency_ms};
  if (status == 401 || status == 403) {
    return {true, "HTTP " + code + "，端点存在但需要鉴权（在配置中补全鉴权头/令牌）", latency_ms};
  }
  if (status == 404 || status == 405) {
    return {false,
            "HTTP " + code +
                "，该路径不是 MCP 端点——检查 URL 路径（streamable-http 通常以 /mcp 结尾），或服务未挂载该路由",
            latency_ms};
  }
  if (status < 500) return {true, "HTTP " + code + "，服务响应异常", latency_ms};
  return {false, "HTTP " + code + "，服务异常", latency_ms};
}

// Only the HTTP client of the `ApiClient` is used; the request's own timeout is `limits.http`.
McpProbeResult probe_http(const std::string& url, const AppConfig& config, const ProbeLimits& limits) {
  const ApiClient api = new_api_client(config.proxy_base_url);
  net::HttpRequest request;
  request.method = "POST";
  request.url = url;
  // A server that follows the protocol refuses an initialize request that
  // does not accept both answer forms.
  request.headers = {{"Accept", "application/json, text/event-stream"}, {"Content-Type", "application/json"}};
  request.body = initialize_request_body();
  request.timeout = limits.http;
  // The request is meant for the server the user configured; a redirect
  // must not hand it to another one.
  request.redirects = net::Redirects::SameOrigin;

  // Timing covers only `send_until_headers`, so no body is read or timed.
  const auto start = Clock::now();
  auto response = api.client.send_until_headers(request);
  const std::uint64_t latency_ms = milliseconds_since(start);
  if (!response) return {false, "连接失败: " + response.error().message, latency_ms};
  return verdict_for_status(response->status, latency_ms);
}

// `args` is taken by value so its strings can be moved into `argv`, whose first element is the
// command.
McpProbeResult probe_stdio(const std::string& command, std::vector<std::string> args, const ProbeLimits& limits) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(command);
  for (auto& arg : args) argv.push_back(std::move(arg));

  const auto start = Clock::now();
  auto child = platform::ProcessGroupChild::start(argv);
  // The latency measures only the start of the process, not the watch.
  const std::uint64_t latency_ms = milliseconds_since(start);
  if (!child) {
    return {false, "无法启动命令 " + command + ": " + UpdaterError::io(child.error()).payload, latency_ms};
  }

  // Each probe runs on a thread of its own, so this wait holds up no one else.
  auto ended = child->wait(limits.watch);
  // The group is ended before any result is chosen, so no probed process outlives the probe, even
  // when waiting failed.
  child->end_group();
  if (!ended) return {false, "进程状态读取失败: " + UpdaterError::io(ended.error()).payload, latency_ms};
  // No exit within the watch time means the command stayed up, which counts as a success.
  if (!*ended) return {true, "进程正常拉起（探活后已终止）", latency_ms};
  if ((*ended)->succeeded()) return {true, "命令可执行（已正常退出）", latency_ms};
  // An early exit without success is a failure, reported with its shell exit code.
  return {false, "进程启动后立即退出（code=" + std::to_string((*ended)->shell_code()) + "），检查命令与参数", latency_ms};
}

}  // namespace

std::string initialize_request_body() {
  return R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},)"
         R"("clientInfo":{"name":"zyq-plugin-updater","version":"1.0"},"protocolVersion":"2025-03-26"}})";
}

// The id is not checked for blank; an empty id simply finds no server and gives "服务不存在: ".
Result<McpProbeResult> mcp_probe(std::string_view server_id, const AppConfig& config, const ProbeLimits& limits) {
  const std::string id(text::trim_white_space(server_id));
  nlohmann::json entry;
  {
    // This scope releases the lock before the probe, so a slow server or command never holds the
    // MCP files locked.
    auto lock = lock_mcp_files(LockFolder::IfPresent);
    if (!lock) return std::unexpected(lock.error());
    auto servers = read_mcp_servers(*lock);
    if (!servers) return std::unexpected(servers.error());
    const auto found = servers->find(id);
    if (found == servers->end()) return std::unexpected(UpdaterError::other("服务不存在: " + id));
    entry = std::move(found->second);
  }

  McpProbeResult result;
  // Every transport other than streamable-http is probed as stdio.
  if (transport_of(entry) == Transport::StreamableHttp) {
    auto url = text_member(entry, "url");
    if (!url) return std::unexpected(UpdaterError::other("streamable-http 条目缺少 url"));
    result = probe_http(*url, config, limits);
  } else {
    auto command = text_member(entry, "command");
    if (!command) return std::unexpected(UpdaterError::other("stdio 条目缺少 command"));
    // A missing "args", or one that is not a list, gives no arguments.
    result = probe_stdio(*command, text_list_member(entry, "args").value_or(std::vector<std::string>{}), limits);
  }
  diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Debug,
      fmt::format("[mcp] probe of {}: {} ({} ms)", id, result.detail, result.latency_ms));
  return result;
}

}  // namespace zyq::mcp
