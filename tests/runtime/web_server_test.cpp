// The product's local web server, played by a small Node.js script of ours
// at apps/cli/lib/bin.js in a temporary web folder, started with the real
// node. Each test runs in namespaces of its own: the fixed ports (3081,
// 3080, 8787) belong to the test alone.
#include "runtime/web_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/detached_start.h"
#include "platform/process_table.h"
#include "support/stand_in.h"
#include "runtime/server_probes.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace zyq::runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ScopedEnv;
using test::TempHome;

// Listens on its --port, announces its address with an access token, and
// answers every request.
constexpr const char* kServerScript = R"(
const http = require('http');
const args = process.argv.slice(2);
const port = Number(args[args.indexOf('--port') + 1]);
console.log('starting the web profile');
http.createServer((req, res) => res.end('ok')).listen(port, '127.0.0.1', () => {
  console.log(`zyq web: http://127.0.0.1:${port}/?token=test-token ready`);
});
)";

// Fails at once, after a few lines on both streams.
constexpr const char* kFailingScript = R"(
for (let i = 1; i <= 10; i++) console.log(`line ${i}`);
console.error('Error: cannot load the web profile');
process.exit(1);
)";

// Each test gets its own TempHome, ZYQ_WEB_DIR pointing at its web folder, ZYQ_NODE_PATH unset and
// an empty ServerMemory. Members are built in declaration order, so home_ exists before the two
// ScopedEnv members read its paths.
class WebServer : public ::testing::Test {
 protected:
  // Every test starts with the well-behaved script. A test that needs other behaviour overwrites
  // the same file through write_script.
  void SetUp() override { write_script(kServerScript); }

  // StartStatusAndStop shows the server runs lib/bin.js from web/apps/cli, so this is the file
  // node loads.
  void write_script(const char* script) { home_.write("web/apps/cli/lib/bin.js", script); }

  std::string web() const { return home_.path("web").string(); }

  // std::stoul reads digits and stops at the first non-digit. For example "…（PID 4321，端口 4000）"
  // gives 4321.
  std::uint32_t pid_from(const std::string& reply) {
    const auto at = reply.find("PID ");
    return static_cast<std::uint32_t>(std::stoul(reply.substr(at + 4)));
  }

  TempHome home_;
  ScopedEnv web_dir_{"ZYQ_WEB_DIR", home_.path("web").string()};
  // With no override, the node that is run is whichever one the lookup finds by default.
  ScopedEnv node_{"ZYQ_NODE_PATH", std::nullopt};
  // Holds what this program started (process and port) between calls. Tests that need a restarted
  // program build a fresh ServerMemory instead.
  ServerMemory memory_;
};

// With nothing listening on the default port 3081, the status has no pid and no process name. It
// has the base address but no token address.
TEST_F(WebServer, StatusWhenNothingRuns) {
  const ServerStatus status = server_status(memory_);
  EXPECT_EQ(status,
            (ServerStatus{false, false, 3081, 0, "", "http://127.0.0.1:3081", "", "服务器未运行（端口 3081 无监听）"}));
}

TEST_F(WebServer, StartStatusAndStop) {
  // An explicit port 4000 overrides the default 3081. The reply embeds the new PID, which pid_from
  // extracts.
  const auto started = start_web_server(memory_, 4000);
  ASSERT_TRUE(started) << started.error();
  const std::uint32_t pid = pid_from(*started);
  EXPECT_EQ(*started, "服务器已启动（PID " + std::to_string(pid) + "，端口 4000）");
  const auto server = platform::read_process(pid, platform::ProcessDetail::CommandLine);
  ASSERT_TRUE(server);
  // Element 0 is the node binary, whose path varies, so only the arguments after it are compared.
  EXPECT_EQ(std::vector<std::string>(server->command_line.begin() + 1, server->command_line.end()),
            (std::vector<std::string>{"--expose-internals", "lib/bin.js", "--profile", "web", "--no-open", "--port",
                                      "4000"}));
  // The working directory must be web/apps/cli so the relative lib/bin.js resolves.
  EXPECT_EQ(platform::process_working_dir(pid), home_.path("web/apps/cli"));

  // The log carries the access token: private to the user, in the runtime folder.
  const fs::path log = home_.runtime_dir() / "zyq-plugin-butler-server.log";
  // The child writes the log on its own schedule, so the test polls until the announced address
  // with its token appears.
  ASSERT_TRUE(test::eventually(
      [&] { return home_.read("runtime/zyq-plugin-butler-server.log").find("token=") != std::string::npos; }));
  // The mode must be exactly 0600, with no group or other bits.
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The status combines the open port, the process found by its command line, and the token
  // address read back from the log.
  const ServerStatus status = server_status(memory_);
  EXPECT_EQ(status, (ServerStatus{true, true, 4000, pid, server->name, "http://127.0.0.1:4000",
                                  "http://127.0.0.1:4000/?token=test-token",
                                  "服务器运行中，端口 4000 可访问（已获取访问令牌）"}));

  // Found by its command line: a start without a port starts nothing.
  EXPECT_EQ(start_web_server(memory_, std::nullopt), "服务器已在运行中（端口 4000）");

  // The first stop names the ended process. A second stop finds nothing and reports the
  // not-running message instead of failing.
  EXPECT_EQ(stop_web_server(memory_), "进程 " + std::to_string(pid) + " 已结束");
  EXPECT_TRUE(test::process_gone(pid));
  EXPECT_FALSE(is_port_open(4000));
  EXPECT_EQ(stop_web_server(memory_), "服务器本就未在运行");
}

// Without a runtime folder of ours the log goes to a private folder in the
// temporary folder, which a restarted program finds again for the token.
TEST_F(WebServer, WithoutAPrivateRuntimeFolderTheLogIsFoundAgainAfterARestart) {
  // name labels the trace. setup damages the runtime folder in one way after each iteration has
  // restored it.
  struct Case {
    const char* name;
    std::function<void()> setup;
  };
  const fs::path runtime = home_.runtime_dir();
  // Three ways the runtime folder is unusable: XDG_RUNTIME_DIR unset, the folder removed, or the
  // folder opened to group and others with mode 0755.
  const Case cases[] = {
      {"unset", [] {}},
      {"missing", [&] { fs::remove_all(runtime); }},
      {"open to others", [&] { fs::permissions(runtime, fs::perms(0755), fs::perm_options::replace); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is rebuilt as a private 0700 folder on every pass, so one case's removal or chmod
    // does not leak into the next.
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    // The optional keeps the unset in force until the end of this iteration. Only the "unset" case
    // engages it.
    std::optional<ScopedEnv> unset;
    if (std::string_view(c.name) == "unset") unset.emplace("XDG_RUNTIME_DIR", std::nullopt);
    c.setup();

    ServerMemory first_run;
    const auto started = start_web_server(first_run, 4003);
    ASSERT_TRUE(started) << started.error();
    // The log must not land in the unusable runtime folder.
    EXPECT_FALSE(fs::exists(runtime / "zyq-plugin-butler-server.log"));

    ServerMemory after_restart;
    // A fresh ServerMemory has no record of the first run, so it must locate the log by itself to
    // report the token address. It polls because node writes the line asynchronously.
    ASSERT_TRUE(test::eventually([&] { return !server_status(after_restart).auth_url.empty(); }));
    EXPECT_EQ(server_status(after_restart).auth_url, "http://127.0.0.1:4003/?token=test-token");
    const auto log = after_restart.log_file();
    ASSERT_TRUE(log);
    // The log sits in a folder created directly inside the temporary folder.
    EXPECT_EQ(log->parent_path().parent_path(), home_.tmp_dir());
    struct stat info {};
    // lstat reports a symbolic link in place of the folder as a link. The 07777 mask also keeps
    // setuid, setgid and sticky bits, so the mode must be exactly 0700.
    ASSERT_EQ(::lstat(log->parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // Stopping through the second memory ends the process the first one started.
    ASSERT_TRUE(stop_web_server(after_restart));
    EXPECT_TRUE(test::process_gone(pid_from(*started)));
  }
}

TEST_F(WebServer, AServerThatExitsAtOnceShowsTheLogsTail) {
  write_script(kFailingScript);
  const auto begin = std::chrono::steady_clock::now();
  // Without a port the default 3081 is used, and that port appears in the error.
  const auto started = start_web_server(memory_, std::nullopt);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            "启动后端口 3081 未就绪（进程可能已退出）。\n启动日志尾部：\n"
            "line 4\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10\nError: cannot load the web profile");
  // The script exits at once, so the failed start must give up within five seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
}

// When no web folder is found, the error names the ZYQ_WEB_DIR value tried: None when unset, or
// Some("…") holding the escaped value.
TEST_F(WebServer, WithoutAWebFolderTheVariableIsNamed) {
  // Removing the folder means neither the variable nor any other lookup finds it.
  fs::remove_all(home_.path("web"));
  {
    // The inner scope ends the unset before the next ScopedEnv sets the variable again.
    ScopedEnv unset("ZYQ_WEB_DIR", std::nullopt);
    EXPECT_EQ(
        start_web_server(memory_, std::nullopt),
        std::unexpected(std::string("未找到 ZYQ Web 源码目录，请在设置中指定路径，或安装 Quillora Harness 本体\n\n"
                                    "已尝试的环境变量: None")));
  }
  // A value with a backslash, quote and tab shows the escaping. The backslash is doubled, the
  // quote becomes \" and the tab becomes \t.
  ScopedEnv windows("ZYQ_WEB_DIR", "D:\\web \"x\"\t");
  EXPECT_EQ(start_web_server(memory_, std::nullopt),
            std::unexpected(std::string("未找到 ZYQ Web 源码目录，请在设置中指定路径，或安装 Quillora Harness 本体\n\n"
                                        R"(已尝试的环境变量: Some("D:\\web \"x\"\t"))")));
}

// A program that is not the product's keeps its port; the product's own
// listeners are ended, and the stop succeeds naming what it left.
TEST_F(WebServer, StopEndsOnlyTheProductsProcesses) {
  const auto started = start_web_server(memory_, std::nullopt);
  ASSERT_TRUE(started) << started.error();
  const auto server = pid_from(*started);
  const auto other = test::start_stand_in(home_.path("bin"), "listener", {"--listen", "3080"});
  const auto product = test::start_stand_in(home_.path("bin"), "ZYQDesktop", {"--listen", "8787"});
  ASSERT_TRUE(test::eventually([] { return is_port_open(3080) && is_port_open(8787); }));

  // Parts are joined by "；" in this order: the remembered server, then the product's listener on
  // 8787, then the foreign one on 3080, which is named but left running.
  EXPECT_EQ(stop_web_server(memory_), "进程 " + std::to_string(server) + " 已结束；端口 8787 占用进程 " +
                                          std::to_string(product) + " 已结束；端口 3080 被其他程序 listener（PID " +
                                          std::to_string(other) + "）占用，未结束");
  EXPECT_TRUE(test::process_gone(server));
  EXPECT_TRUE(test::process_gone(product));
  EXPECT_FALSE(test::process_gone(other));
  // The foreign program keeps its port open after the stop.
  EXPECT_TRUE(is_port_open(3080));
}

// The process last started is ended only while it is still that process.
TEST_F(WebServer, TheRememberedProcessMustStillHaveItsStartTime) {
  const auto bystander = test::start_stand_in(home_.path("bin"), "bystander");
  const auto start_time = platform::read_process(bystander, platform::ProcessDetail::Tree)->start_time;
  // The real pid is paired with a start time one tick off. This models a pid that has since been
  // reused by another process.
  memory_.remember_started({bystander, start_time + 1});
  // A start-time mismatch is treated as nothing running, so the bystander is not ended.
  EXPECT_EQ(stop_web_server(memory_), "服务器本就未在运行");
  EXPECT_FALSE(test::process_gone(bystander));
  // The stale record is dropped as well.
  EXPECT_FALSE(memory_.started());
}

TEST_F(WebServer, RestartOnThePortItRanOn) {
  const auto first = start_web_server(memory_, 3080);
  ASSERT_TRUE(first) << first.error();
  // With no port given, the restart reuses 3080, the port of the last run, rather than the default
  // 3081.
  const auto restarted = server_restart(memory_, std::nullopt);
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_TRUE(restarted->starts_with("服务器已启动（PID ")) << *restarted;
  EXPECT_TRUE(restarted->ends_with("，端口 3080）")) << *restarted;
  // A new process replaces the old one, and the old one must be gone.
  EXPECT_NE(pid_from(*restarted), pid_from(*first));
  EXPECT_TRUE(test::process_gone(pid_from(*first)));
}

// Another program on the default port neither fails the stop nor delays a
// restart elsewhere; a start on its port is refused instead of reported
// as a running server.
TEST_F(WebServer, AnotherProgramOnAStopPort) {
  // A foreign program holds the default port 3081 for the whole test.
  const auto other = test::start_stand_in(home_.path("bin"), "listener", {"--listen", "3081"});
  ASSERT_TRUE(test::eventually([] { return is_port_open(3081); }));
  const std::string held = "端口 3081 被其他程序 listener（PID " + std::to_string(other) + "）占用";

  const auto begin = std::chrono::steady_clock::now();
  // A restart onto another port must not wait on, or be blocked by, the foreign holder of 3081.
  const auto restarted = server_restart(memory_, 4001);
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_TRUE(restarted->ends_with("，端口 4001）")) << *restarted;
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 4s);

  // The stop still succeeds; its message only ends by naming the foreign holder of 3081.
  const auto stopped = stop_web_server(memory_);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_TRUE(stopped->ends_with(held + "，未结束")) << *stopped;

  // A start on the default port is refused with that holder named, rather than reporting a running
  // server there.
  const auto refused = start_web_server(memory_, std::nullopt);
  ASSERT_FALSE(refused) << *refused;
  EXPECT_EQ(refused.error(), held + "，无法启动服务器");
  EXPECT_FALSE(test::process_gone(other));
}

TEST_F(WebServer, AServerProcessWhosePortIsNotOpenYet) {
  // This script only sleeps for a minute and never listens.
  home_.write("web/apps/cli/lib/slow-bin.js", "setTimeout(() => {}, 60000);\n");
  // The process is started directly, not through start_web_server, so memory_ knows nothing of it.
  // The status must find it from its command line, which carries --profile web and --port 4002.
  const auto pid = platform::start_detached(
      {.argv = {"node", home_.path("web/apps/cli/lib/slow-bin.js").string(), "--profile", "web", "--port", "4002"}});
  ASSERT_TRUE(pid);
  const ServerStatus status = server_status(memory_);
  EXPECT_TRUE(status.running);
  EXPECT_FALSE(status.port_open);
  EXPECT_EQ(status.port, 4002);
  // The pid and the port both come from the found process's command line.
  EXPECT_EQ(status.pid, *pid);
  EXPECT_EQ(status.message, "进程存在但端口 4002 尚未就绪（可能正在启动）");
}

// The token address counts only for the port the status describes.
TEST_F(WebServer, TheLogsAddressMustBelongToThePort) {
  const auto listener = test::start_stand_in(home_.path("bin"), "listener", {"--listen", "3081"});
  ASSERT_TRUE(test::eventually([] { return is_port_open(3081); }));
  memory_.remember_port(3081);
  struct Case {
    std::string log;
    std::string auth_url;
  };
  // Only an address on exactly 3081 counts. 30810 begins with the same digits and is rejected, and
  // so is 4000.
  const Case cases[] = {
      {"zyq web: http://127.0.0.1:3081/?token=abc\n", "http://127.0.0.1:3081/?token=abc"},
      {"zyq web: http://127.0.0.1:30810/?token=abc\n", ""},
      {"zyq web: http://127.0.0.1:4000/?token=abc\n", ""},
  };
  for (const auto& c : cases) {
    // The log is overwritten on each pass, so each status reads only that case's line.
    home_.write("runtime/zyq-plugin-butler-server.log", c.log);
    const ServerStatus status = server_status(memory_);
    EXPECT_EQ(status.auth_url, c.auth_url) << c.log;
    EXPECT_EQ(status.message, c.auth_url.empty() ? "服务器运行中，端口 3081 可访问"
                                                 : "服务器运行中，端口 3081 可访问（已获取访问令牌）");
  }
  (void)listener;
}

}  // namespace
}  // namespace zyq::runtime
