/*
 * Tests mcp_probe on entries written into a temporary home. A streamable-http entry gets one
 * initialize POST and is judged by the HTTP status. A command entry is started, watched for a
 * window and then ended with any process it started. The fixture's servers() writes an mcpServers
 * map; probe() turns an error into a test failure plus an empty result, while probe_error()
 * returns the formatted error. Servers come from a real node peer, from FakeHttpServer routes with
 * fixed replies, or from shell commands. The checks cover the ok flag, the detail text, the
 * latency and whether processes outlive the probe.
 */
#include "mcp/mcp_probe.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "mcp/mcp_home.h"
#include "mcp/mcp_peer.h"
#include "support/direct_connections.h"
#include "support/fake_http_server.h"
#include "support/loopback_port.h"
#include "support/process_probe.h"

namespace zyq::mcp {
namespace {

using mcp_test::McpHome;
using namespace std::chrono_literals;

class McpProbeTest : public ::testing::Test {
 protected:
  void servers(const nlohmann::json& map) const {
    home_.write_config(nlohmann::json{{"mcpServers", map}}.dump());
  }

  // On error it records a failure and returns a default result, so the caller's checks go on and
  // fail on the fields instead of dereferencing an error.
  McpProbeResult probe(std::string_view id, const ProbeLimits& limits = {}) const {
    auto result = mcp_probe(id, AppConfig{}, limits);
    if (!result) {
      ADD_FAILURE() << format_updater_error(result.error());
      return {};
    }
    return *result;
  }

  // Returns "no error" on success, so an unexpected success shows up as a text mismatch.
  std::string probe_error(std::string_view id) const {
    auto result = mcp_probe(id, AppConfig{});
    return result ? "no error" : format_updater_error(result.error());
  }

  McpHome home_;
  test::DirectConnections direct_;
};

nlohmann::json http_entry(const std::string& url) { return {{"transport", "streamable-http"}, {"url", url}}; }

// args is always written, as an empty array when none are given.
nlohmann::json command_entry(const std::string& command, const std::vector<std::string>& args = {}) {
  return {{"command", command}, {"args", args}};
}

TEST_F(McpProbeTest, ARealServerOverStreamableHttpIsReachable) {
  mcp_test::HttpPeer peer;
  // A path on the same real server that is not its endpoint, used to get the 404 below.
  const std::string base = "http://127.0.0.1:" + std::to_string(peer.port());
  servers({{"everything", http_entry(peer.endpoint())}, {"elsewhere", http_entry(base + "/other")}});

  // The id is trimmed before lookup.
  const McpProbeResult reached = probe("  everything ");
  EXPECT_TRUE(reached.ok);
  EXPECT_EQ(reached.detail, "HTTP 200，MCP 端点可达");
  EXPECT_LT(reached.latency_ms, 4000u);
  EXPECT_EQ(mcp_probe_result_to_json(reached),
            R"({"ok":true,"detail":"HTTP 200，MCP 端点可达","latencyMs":)" + std::to_string(reached.latency_ms) + "}");

  const McpProbeResult wrong_path = probe("elsewhere");
  EXPECT_FALSE(wrong_path.ok);
  EXPECT_EQ(wrong_path.detail,
            "HTTP 404，该路径不是 MCP 端点——检查 URL 路径（streamable-http 通常以 /mcp 结尾），或服务未挂载该路由");
}

TEST_F(McpProbeTest, JudgesTheStatusOfTheAnswer) {
  struct Case {
    int status;
    bool ok;
    std::string detail;
  };
  // 401 and 403 count as ok because the endpoint exists. 405, like 404, means a wrong path and
  // fails. Other 4xx statuses are ok but reported as an odd answer, and 5xx statuses fail.
  const Case cases[] = {
      {202, true, "HTTP 202，MCP 端点可达"},
      {401, true, "HTTP 401，端点存在但需要鉴权（在配置中补全鉴权头/令牌）"},
      {403, true, "HTTP 403，端点存在但需要鉴权（在配置中补全鉴权头/令牌）"},
      {405, false, "HTTP 405，该路径不是 MCP 端点——检查 URL 路径（streamable-http 通常以 /mcp 结尾），或服务未挂载该路由"},
      {400, true, "HTTP 400，服务响应异常"},
      {406, true, "HTTP 406，服务响应异常"},
      {500, false, "HTTP 500，服务异常"},
      {503, false, "HTTP 503，服务异常"},
  };
  test::FakeHttpServer server;
  nlohmann::json map;
  for (const auto& c : cases) {
    const std::string path = "/s" + std::to_string(c.status);
    server.route("POST", path, test::FakeReply{.status = c.status, .body = "{}"});
    map[std::to_string(c.status)] = http_entry(server.base_url() + path);
  }
  servers(map);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const McpProbeResult result = probe(std::to_string(c.status));
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.detail, c.detail);
  }

  // Every probe sends the same request, so the first one shows its form: POST, the two Accept
  // types, a JSON initialize call and no Authorization header.
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Accept"), "application/json, text/event-stream");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(requests[0].body,
            R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},)"
            R"("clientInfo":{"name":"zyq-plugin-updater","version":"1.0"},"protocolVersion":"2025-03-26"}})");
}

TEST_F(McpProbeTest, ConnectionFailuresAreResultsNotErrors) {
  test::FakeHttpServer silent;
  // Answers only after 1.5 s, longer than the 300 ms limit used below, so that probe times out.
  silent.route("POST", "/mcp", test::FakeReply{.delay = 1500ms});
  servers({
      {"closed", http_entry("http://127.0.0.1:" + std::to_string(test::free_loopback_port()) + "/mcp")},
      {"schemeless", http_entry("127.0.0.1:1/mcp")},
      {"file", http_entry("file:///etc/passwd")},
      {"silent", http_entry(silent.base_url() + "/mcp")},
  });
  // A refused port, a URL without a scheme and a file: URL all come back as failed results, not as
  // errors.
  for (const char* id : {"closed", "schemeless", "file"}) {
    SCOPED_TRACE(id);
    const McpProbeResult result = probe(id);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.detail.rfind("连接失败: ", 0), 0u) << result.detail;
  }
  const McpProbeResult result = probe("silent", ProbeLimits{.http = 300ms});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.detail.rfind("连接失败: ", 0), 0u) << result.detail;
  // Bounds of 250 ms and 1200 ms show the 300 ms limit cut the wait well before the server's 1.5 s
  // delay.
  EXPECT_GE(result.latency_ms, 250u);
  EXPECT_LT(result.latency_ms, 1200u);
}

// A started command is watched until it ends, and the answer comes as soon
// as it does; one still running when the watch window has passed counts as
// up, the real server among them. A server that fails only after a while
// (node on a missing script, a launcher that gives up later) is a failure,
// never "up". The rows run at once, so the table takes one window.
TEST_F(McpProbeTest, WatchesACommandUntilItEndsOrItsWindowHasPassed) {
  // The default watch window, against which the timings below are checked.
  const std::chrono::milliseconds window = ProbeLimits{}.watch;
  struct Case {
    const char* id;
    nlohmann::json entry;
    bool ok;
    std::string detail;
    // When the command ends by itself; nothing for one that stays up.
    std::optional<std::chrono::milliseconds> ends_after;
  };
  const std::string exit_1 = "进程启动后立即退出（code=1），检查命令与参数";
  const Case cases[] = {
      {"exits_1_at_half_a_second", command_entry("sh", {"-c", "sleep 0.5; exit 1"}), false, exit_1, 500ms},
      {"exits_1_at_two_seconds", command_entry("sh", {"-c", "sleep 2; exit 1"}), false, exit_1, 2000ms},
      {"exits_0_at_one_second", command_entry("sh", {"-c", "sleep 1; exit 0"}), true, "命令可执行（已正常退出）",
       1000ms},
      {"node_without_its_script", command_entry("node", {"/nonexistent/my-server.js"}), false, exit_1, 0ms},
      {"real_server", command_entry("node", {mcp_test::peer_script().string(), "stdio"}), true,
       "进程正常拉起（探活后已终止）", std::nullopt},
      {"missing_program", command_entry("/nonexistent/mcp-server"), false,
       "无法启动命令 /nonexistent/mcp-server: No such file or directory (os error 2)", 0ms},
  };
  nlohmann::json map;
  for (const auto& c : cases) map[c.id] = c.entry;
  servers(map);

  struct Answer {
    McpProbeResult result;
    std::chrono::steady_clock::duration took{};
  };
  // One slot per row; each thread writes only its own answers[i].
  std::vector<Answer> answers(std::size(cases));
  {
    // The jthreads join when this block ends, so every answer is in before the checks.
    std::vector<std::jthread> probes;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      probes.emplace_back([&, i] {
        const auto start = std::chrono::steady_clock::now();
        answers[i].result = probe(cases[i].id);
        answers[i].took = std::chrono::steady_clock::now() - start;
      });
    }
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const Answer& answer = answers[i];
    SCOPED_TRACE(c.id);
    EXPECT_EQ(answer.result.ok, c.ok);
    EXPECT_EQ(answer.result.detail, c.detail);
    // The watch is not part of the latency: the start alone takes a
    // fraction of the window, also with all rows starting at once.
    EXPECT_LT(std::chrono::milliseconds(answer.result.latency_ms), window / 3);
    if (c.ends_after) {
      // took is the wall time of the whole probe, watch included, unlike latency_ms.
      EXPECT_GE(answer.took, *c.ends_after);
      EXPECT_LT(answer.took, window) << "the answer waited for the window, not for the end";
    } else {
      EXPECT_GE(answer.took, window);
    }
  }
}

TEST_F(McpProbeTest, JudgesACommandByHowItEnds) {
  struct Case {
    const char* id;
    nlohmann::json entry;
    bool ok;
    std::string detail;
  };
  // "killed" reports code 143, which is 128 plus SIGTERM's 15. In "no_env" the entry's env value
  // is not visible to the command, so test -z succeeds and the result is exit 0. In "odd_args" the
  // non-string 5 is dropped, so sh runs "exit 4" and the result is code 4; had 5 been kept as
  // text, sh would run "5" and fail differently.
  const Case cases[] = {
      {"exits_0", command_entry("true"), true, "命令可执行（已正常退出）"},
      {"exits_1", command_entry("false"), false, "进程启动后立即退出（code=1），检查命令与参数"},
      {"exits_3", command_entry("sh", {"-c", "exit 3"}), false, "进程启动后立即退出（code=3），检查命令与参数"},
      {"killed", command_entry("sh", {"-c", "kill -TERM $$"}), false, "进程启动后立即退出（code=143），检查命令与参数"},
      {"missing", command_entry("/nonexistent/mcp-server"), false,
       "无法启动命令 /nonexistent/mcp-server: No such file or directory (os error 2)"},
      {"no_env",
       {{"command", "sh"}, {"args", {"-c", "test -z \"$PROBE_ONLY_VALUE\""}}, {"env", {{"PROBE_ONLY_VALUE", "x"}}}},
       true, "命令可执行（已正常退出）"},
      {"odd_args", {{"command", "sh"}, {"args", {"-c", 5, "exit 4"}}}, false,
       "进程启动后立即退出（code=4），检查命令与参数"},
  };
  nlohmann::json map;
  for (const auto& c : cases) map[c.id] = c.entry;
  servers(map);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const McpProbeResult result = probe(c.id);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.detail, c.detail);
  }
}

// The probe ends the server's whole process tree and reaps the server, so
// neither it nor a process it started is left behind: also one that left
// the server's process group for a session of its own, or was orphaned
// there.
TEST_F(McpProbeTest, LeavesNoProcessBehind) {
  const auto server_pid = home_.home().root() / "server.pid";
  const auto child_pid = home_.home().root() / "child.pid";
  const std::string server = "echo $$ > '" + server_pid.string() + "'; ";
  // Writes down its own id, then sleeps under it.
  const std::string child = "sh -c 'echo $$ > \"" + child_pid.string() + "\"; exec sleep 30'";
  // in_group keeps the child in the server's group. own_session moves it into a new session with
  // setsid. In orphan the subshell exits at once, so the setsid child loses its parent while the
  // server sleeps.
  const std::pair<const char*, std::string> cases[] = {
      {"in_group", server + child + " & wait"},
      {"own_session", server + "setsid " + child + " & wait"},
      {"orphan", server + "(setsid " + child + " &); sleep 30"},
  };
  for (const auto& [id, script] : cases) {
    SCOPED_TRACE(id);
    std::filesystem::remove(server_pid);
    std::filesystem::remove(child_pid);
    servers({{id, command_entry("sh", {"-c", script})}});
    // Whatever the window, what is left at its end is ended.
    const McpProbeResult result = probe(id, ProbeLimits{.watch = 300ms});
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.detail, "进程正常拉起（探活后已终止）");

    // A pid file that was never written reads as "0", which fails the asserts below.
    const pid_t server_id = std::atoi(McpHome::read(server_pid).value_or("0").c_str());
    const pid_t grandchild = std::atoi(McpHome::read(child_pid).value_or("0").c_str());
    ASSERT_GT(server_id, 0);
    ASSERT_GT(grandchild, 0) << "the server's child never ran";
    // The server itself has been reaped by the probe: its id is gone.
    EXPECT_NE(::kill(server_id, 0), 0);
    EXPECT_TRUE(test::wait_until_ended(grandchild, 2s)) << "the server's child is still running";
  }
}

TEST_F(McpProbeTest, RefusesWhatCannotBeProbed) {
  servers({
      {"no_url", {{"transport", "streamable-http"}}},
      {"url_only", {{"url", "http://127.0.0.1:1/mcp"}}},
      {"number_command", {{"command", 7}}},
  });
  home_.write_disabled(R"({"parked": {"command": "true"}})");
  // A blank id trims to empty and is reported as a missing server with nothing after the colon.
  EXPECT_EQ(probe_error(" \t"), "其他错误: 服务不存在: ");
  // Only the product file's servers can be probed; a switched-off entry counts as missing.
  EXPECT_EQ(probe_error("parked"), "其他错误: 服务不存在: parked");
  EXPECT_EQ(probe_error("no_url"), "其他错误: streamable-http 条目缺少 url");
  // A url without a transport makes a stdio entry, which needs a command; a non-string command
  // also counts as missing.
  EXPECT_EQ(probe_error("url_only"), "其他错误: stdio 条目缺少 command");
  EXPECT_EQ(probe_error("number_command"), "其他错误: stdio 条目缺少 command");
  home_.write_config("{");
  // A broken product file fails the probe with its parse error, even for an id that was valid
  // before.
  EXPECT_EQ(probe_error("no_url"), "其他错误: zyq-mcp.json 解析失败: EOF while parsing an object at line 1 column 1");
}

}  // namespace
}  // namespace zyq::mcp
