/*
 * Starts the test MCP server under node in a new process group, with stdin and stdout on /dev/null
 * and stderr into an unlinked temporary file. It then polls that file for the line that reports
 * the listening port. peer_script() finds the server's entry script under the peer folder fixed at
 * build time. stop() kills the whole group and reaps node; both the destructor and a constructor
 * that failed to find a port call it.
 */
#include "mcp/mcp_peer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zyq::mcp_test {
namespace {

namespace fs = std::filesystem;

fs::path peer_dir() { return MCP_TEST_PEER_DIR; }

}  // namespace

fs::path peer_script() {
  return peer_dir() / "node_modules" / "@modelcontextprotocol" / "server-everything" / "dist" / "index.js";
}

HttpPeer::HttpPeer() {
  // The server's standard error goes to a file that is read for the port:
  // a pipe that nobody reads any more could stop the server later.
  std::string log_name = (fs::temp_directory_path() / "mcp-peer-XXXXXX").string();
  // mkstemp fills in the XXXXXX. Unlinking at once leaves the log reachable only through log_fd.
  const int log_fd = ::mkstemp(log_name.data());
  if (log_fd < 0) throw std::runtime_error("cannot create the server's log file");
  ::unlink(log_name.c_str());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, log_fd, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // pgroup 0 makes node lead a new group whose id is its pid, so kill(-pid_) in stop() also
  // reaches node's children.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);

  const std::string preload = (peer_dir() / "loopback.cjs").string();
  const std::string script = peer_script().string();
  std::vector<std::string> args = {"node", "--require", preload, script, "streamableHttp"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // PORT=0 replaces any inherited PORT, so the system picks a free port.
  std::vector<std::string> env_text = {"PORT=0"};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("PORT=")) continue;
    env_text.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  const int rc = ::posix_spawnp(&pid_, "node", &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    ::close(log_fd);
    throw std::runtime_error("cannot start node");
  }

  const std::regex listening(R"(peer listening on 127\.0\.0\.1:(\d+))");
  std::string output;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Stops on a found port, after 20 s, or once node has exited and waitpid no longer returns 0.
  while (port_ == 0 && std::chrono::steady_clock::now() < give_up && ::waitpid(pid_, nullptr, WNOHANG) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    char buffer[4096];
    // Reading from offset 0 rescans the log from its start each time, so a line written across two
    // polls is matched whole; only the first 4096 bytes are searched.
    const ssize_t got = ::pread(log_fd, buffer, sizeof buffer, 0);
    if (got <= 0) continue;
    output.assign(buffer, static_cast<std::size_t>(got));
    std::smatch match;
    if (std::regex_search(output, match, listening)) port_ = std::stoi(match[1]);
  }
  ::close(log_fd);
  if (port_ == 0) {
    stop();
    throw std::runtime_error("the MCP test server did not start: " + output);
  }
}

HttpPeer::~HttpPeer() { stop(); }

void HttpPeer::stop() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string HttpPeer::endpoint() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }

}  // namespace zyq::mcp_test
