// Several programs switching MCP servers at once, each a real process
// running the commands through invoke-command: they take turns on the
// files' lock, and none fails for having had to wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mcp/mcp_files.h"
#include "mcp/mcp_home.h"

namespace zyq::mcp {
namespace {

namespace fs = std::filesystem;
using mcp_test::McpHome;
using nlohmann::json;

// Starts invoke-command with `args`, its output into `output`.
pid_t start_tool(const std::vector<std::string>& args, const fs::path& output) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    std::vector<char*> argv{const_cast<char*>(INVOKE_COMMAND)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

int exit_code(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string toggle_args(int program, int server, bool enable) {
  return json({{"serverId", "s" + std::to_string(program) + "-" + std::to_string(server)}, {"enable", enable}}).dump();
}

TEST(McpSwitchContention, ProgramsSwitchingAtOnceAllSucceed) {
  McpHome home;
  constexpr int kPrograms = 3;
  constexpr int kServers = 4;
  json servers = json::object();
  for (int p = 0; p < kPrograms; ++p) {
    for (int s = 0; s < kServers; ++s) servers["s" + std::to_string(p) + "-" + std::to_string(s)] = {{"command", "c"}};
  }
  home.write_config(json({{"mcpServers", servers}}).dump());

  // Another program holds the lock longer than a switch used to wait for it.
  auto held = lock_mcp_files(LockFolder::Create);
  ASSERT_TRUE(held);
  std::thread holder([lock = std::move(*held)]() mutable {
    std::this_thread::sleep_for(std::chrono::seconds(6));
    auto release = std::move(lock);
  });

  // Each program switches its own servers off, on and off again.
  std::vector<pid_t> programs;
  for (int p = 0; p < kPrograms; ++p) {
    std::vector<std::string> args;
    for (const bool enable : {false, true, false}) {
      for (int s = 0; s < kServers; ++s) {
        args.push_back("mcp_toggle");
        args.push_back(toggle_args(p, s, enable));
      }
    }
    programs.push_back(start_tool(args, home.home().root() / ("program-" + std::to_string(p) + ".txt")));
  }
  holder.join();
  for (int p = 0; p < kPrograms; ++p) {
    EXPECT_EQ(exit_code(programs[p]), 0)
        << McpHome::read(home.home().root() / ("program-" + std::to_string(p) + ".txt")).value_or("");
  }

  // Every switch took effect: all servers are switched off, none lost.
  EXPECT_EQ(json::parse(home.config().value_or("null"))["mcpServers"], json::object());
  EXPECT_EQ(json::parse(home.disabled().value_or("null")), servers);
}

}  // namespace
}  // namespace zyq::mcp
