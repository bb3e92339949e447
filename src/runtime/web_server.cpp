/*
 * Carries out status, start, stop and restart of the web server by combining the probes of
 * server_probes.h with what ServerMemory holds: the last started process, the last answering port
 * and the log file. start_web_server launches node detached with its output in a private log file
 * and polls the port until it answers. stop_server ends server processes, the remembered start and
 * product owners of the stop ports over up to three passes, and server_restart runs it, waits for
 * the ports to close and then starts again. Successes and failures alike are user-facing texts
 * carried in ServerReply.
 */
#include "runtime/web_server.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "diagnostics/error_stream.h"
#include "net/address_prefix.h"
#include "text/path_text.h"
#include "text/utf8.h"
#include "platform/detached_start.h"
#include "platform/known_folders.h"
#include "platform/private_files.h"
#include "platform/process_table.h"
#include "runtime/runtime_text.h"
#include "runtime/server_log.h"
#include "runtime/server_probes.h"
#include "runtime/web_locations.h"
#include "text/path_text.h"
#include "text/utf8.h"

namespace zyq::runtime {
namespace {

namespace fs = std::filesystem;
using std::to_string;
using std::chrono::milliseconds;

// 30 attempts of 500 ms make the 15 second start wait; 20 waits of 300 ms make the 6 second
// restart wait.
constexpr int kReadinessAttempts = 30;
constexpr milliseconds kReadinessPause{500};
// Three passes with 400 ms between them give a port that is still open after a kill another probe
// and kill.
constexpr int kKillPasses = 3;
constexpr milliseconds kKillPassPause{400};
constexpr int kRestartWaits = 20;
constexpr milliseconds kRestartPause{300};
constexpr std::size_t kLogTailLines = 8;

// Always the loopback address; the status url and the start message are built from it.
std::string url_of(std::uint16_t port) { return "http://127.0.0.1:" + to_string(port); }

// The variable as a debug literal: None, or Some("...") with backslashes,
// quotes and control characters escaped.
std::string debug_form(const char* name) {
  const char* value = std::getenv(name);
  // Unset and non-UTF-8 both print None, the same cases that make find_web_dir ignore the
  // variable.
  if (value == nullptr || !text::is_valid_utf8(value)) return "None";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "Some(\"";
  for (const char* p = value; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    switch (c) {
      case '\\':
        text += "\\\\";
        break;
      case '"':
        text += "\\\"";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\r':
        text += "\\r";
        break;
      case '\t':
        text += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          text += "\\u{";
          if (c >= 0x10) text += kHex[c >> 4];
          text += kHex[c & 0xf];
          text += '}';
        } else {
          // Bytes from 0x80 up pass through unchanged; the value was checked as UTF-8, so
          // multibyte characters stay whole.
          text += static_cast<char>(c);
        }
    }
  }
  return text + "\")";
}

bool still_runs(const StartedServer& server) {
  // Without a recorded start time a reused pid cannot be told from the original, so the process
  // counts as gone.
  if (!server.start_time) return false;
  const auto now = platform::read_process(server.pid, platform::ProcessDetail::Tree);
  // The same pid with another start time is a different process.
  return now && now->start_time == *server.start_time;
}

// Who listens on a port: nothing when it cannot be told (another user's
// process), else the process and whether it is the product's.
struct PortOwner {
  platform::ProcessEntry entry;
  bool product = false;
};

std::optional<PortOwner> owner_of(std::uint16_t port) {
  const auto pid = find_port_owner(port);
  // A pid or entry that cannot be read gives no owner, which callers treat differently from a
  // known foreign owner.
  if (!pid) return std::nullopt;
  auto entry = platform::read_process(*pid, platform::ProcessDetail::CommandLine);
  if (!entry) return std::nullopt;
  // The owner's working folder lets a node process running the relative lib/bin.js from apps/cli
  // count as the product's.
  const bool product = is_product_server_owner(*entry, platform::process_working_dir(*pid));
  return PortOwner{std::move(*entry), product};
}

std::string held_by_other_program(std::uint16_t port, const platform::ProcessEntry& entry) {
  return "端口 " + to_string(port) + " 被其他程序 " + text::lossy_utf8(entry.name) + "（PID " +
         to_string(entry.pid) + "）占用";
}

struct StopOutcome {
  ServerReply reply;
  // Stop ports held by programs that are not the product's; they stay.
  std::vector<std::uint16_t> left_alone;
};

StopOutcome stop_server(ServerMemory& memory, const ServerPorts& ports) {
  // `ended` keeps each pid from being killed twice across all steps; each end adds one reply text.
  std::vector<std::uint32_t> ended;
  std::vector<std::string> messages;
  const auto was_ended = [&](std::uint32_t pid) { return std::find(ended.begin(), ended.end(), pid) != ended.end(); };
  const auto end_process = [&](std::uint32_t pid, std::string message) {
    ended.push_back(pid);
    messages.push_back(std::move(message));
  };

  for (const auto& server : find_server_processes()) {
    // Kills carry the start time, so a pid reused since the listing is not ended.
    if (kill_pid(server.pid, server.start_time)) end_process(server.pid, "进程 " + to_string(server.pid) + " 已结束");
  }
  if (const auto started = memory.take_started();
      started && started->start_time && !was_ended(started->pid) && kill_pid(started->pid, *started->start_time)) {
    end_process(started->pid, "进程 " + to_string(started->pid) + " 已结束");
  }

  std::vector<std::uint16_t> candidates;
  // The remembered port is probed first; when it equals a candidate, that port is simply probed
  // twice.
  if (const auto remembered = memory.port()) candidates.push_back(*remembered);
  candidates.insert(candidates.end(), ports.stop_candidates.begin(), ports.stop_candidates.end());

  std::vector<std::pair<std::uint16_t, platform::ProcessEntry>> others;
  const auto left_alone = [&](std::uint16_t port) {
    return std::any_of(others.begin(), others.end(), [&](const auto& other) { return other.first == port; });
  };
  for (int pass = 1; pass <= kKillPasses; ++pass) {
    bool listening = false;
    for (const auto port : candidates) {
      // A port recorded as held by a foreign program is skipped in later passes, so it is recorded
      // only once.
      if (left_alone(port) || !is_port_open(port)) continue;
      auto owner = owner_of(port);
      // An owner that cannot be told is not skipped: it marks the port as listening, gets no kill,
      // and can fail the stop.
      if (owner && !owner->product) {
        others.emplace_back(port, std::move(owner->entry));
        continue;
      }
      listening = true;
      if (owner && !was_ended(owner->entry.pid) && kill_pid(owner->entry.pid, owner->entry.start_time)) {
        end_process(owner->entry.pid,
                    "端口 " + to_string(port) + " 占用进程 " + to_string(owner->entry.pid) + " 已结束");
      }
    }
    // Ends early once no product or unknown owner still listens; the last pass never sleeps.
    if (pass == kKillPasses || !listening) break;
    std::this_thread::sleep_for(kKillPassPause);
  }

  StopOutcome outcome;
  for (const auto& other : others) outcome.left_alone.push_back(other.first);
  // Any open port not held by a foreign program fails the stop, and the remembered port is then
  // kept.
  for (const auto port : candidates) {
    if (!left_alone(port) && is_port_open(port)) {
      outcome.reply = std::unexpected("停止失败：服务器端口仍被占用，请手动检查进程");
      return outcome;
    }
  }
  memory.forget_port();
  if (messages.empty()) messages.emplace_back("服务器本就未在运行");
  for (const auto& [port, entry] : others) messages.push_back(held_by_other_program(port, entry) + "，未结束");
  std::string joined;
  // Messages are joined with a full-width semicolon, server kills first, then the started process,
  // then port owners, then foreign holders.
  for (const auto& message : messages) joined += (joined.empty() ? "" : "；") + message;
  outcome.reply = std::move(joined);
  return outcome;
}

}  // namespace

ServerStatus server_status(ServerMemory& memory, const ServerPorts& ports) {
  ServerStatus status;
  // The first server in table order gives pid and name; the started record is consulted only when
  // no server process is visible.
  const auto servers = find_server_processes();
  if (!servers.empty()) {
    status.pid = servers.front().pid;
    status.process_name = servers.front().name;
  } else if (const auto started = memory.started(); started && still_runs(*started)) {
    if (auto now = platform::read_process(started->pid, platform::ProcessDetail::Name)) {
      status.pid = now->pid;
      status.process_name = text::lossy_utf8(now->name);
    }
  }

  const auto with_port =
      std::find_if(servers.begin(), servers.end(), [](const ServerProcess& server) { return server.port.has_value(); });
  // A server's own --port is taken even when that port is closed; otherwise the open running port,
  // else the default port.
  if (with_port != servers.end()) {
    status.port = *with_port->port;
  } else {
    status.port = find_running_server_port(memory, ports).value_or(ports.default_port);
  }

  status.port_open = is_port_open(status.port);
  if (status.port_open) memory.remember_port(status.port);
  // A visible process with a closed port still counts as running, which yields the "starting"
  // message.
  status.running = status.port_open || status.pid != 0;
  status.url = url_of(status.port);
  if (std::string address = read_auth_url_from_log(memory.log_file()); net::is_under_address(address, status.url)) {
    status.auth_url = std::move(address);
  }

  const std::string port = to_string(status.port);
  if (status.port_open && !status.auth_url.empty()) {
    status.message = "服务器运行中，端口 " + port + " 可访问（已获取访问令牌）";
  } else if (status.port_open) {
    status.message = "服务器运行中，端口 " + port + " 可访问";
  } else if (status.running) {
    status.message = "进程存在但端口 " + port + " 尚未就绪（可能正在启动）";
  } else {
    status.message = "服务器未运行（端口 " + port + " 无监听）";
  }
  return status;
}

ServerReply start_web_server(ServerMemory& memory, std::optional<std::uint16_t> requested, const ServerPorts& ports) {
  const std::uint16_t port =
      requested ? *requested : find_running_server_port(memory, ports).value_or(ports.default_port);
  // An open port counts as a running server unless its owner is known and foreign; an owner that
  // cannot be told is accepted.
  if (is_port_open(port)) {
    // Another program on the port is no running server, whatever answers.
    if (const auto owner = owner_of(port); owner && !owner->product) {
      return std::unexpected(held_by_other_program(port, owner->entry) + "，无法启动服务器");
    }
    memory.remember_port(port);
    return "服务器已在运行中（端口 " + to_string(port) + "）";
  }

  // Without a home folder only $ZYQ_WEB_DIR can supply the web folder, and the profile path stays
  // relative.
  const auto home = platform::home_dir();
  const auto web_dir = find_web_dir(home);
  std::error_code ec;
  // On failure the message shows how ZYQ_WEB_DIR was set, in the form debug_form gives.
  if (!web_dir || !fs::exists(fs::path(*web_dir) / "apps/cli", ec)) {
    return std::unexpected(
        "未找到 ZYQ Web 源码目录，请在设置中指定路径，或安装 Quillora Harness 本体\n\n已尝试的环境变量: " +
        debug_form("ZYQ_WEB_DIR"));
  }
  const fs::path cli = fs::path(*web_dir) / "apps/cli";

  // A missing profile folder is only reported on the error stream; the start goes on.
  if (const fs::path profile = profile_web_dir(home); !fs::exists(profile, ec)) {
    diagnostics::write_error_line("[server] profile 目录不存在，将由 ZYQ 自动创建: " + text::path_text(profile) +
                              "\n");
  }
  const std::string node = find_node_exe(home);

  const auto log_file = memory.log_file_for_start();
  // The error carries both the path that failed and the OS error.
  if (!log_file) {
    return std::unexpected("无法创建启动日志文件 " + text::path_text(log_file.error().path) + "：" +
                           os_error_text(log_file.error().error));
  }
  const auto log = platform::open_private_file_for_writing(*log_file);
  if (!log) {
    return std::unexpected("无法创建启动日志文件 " + text::path_text(*log_file) + "：" +
                           os_error_text(log.error()));
  }

  // The relative lib/bin.js run from apps/cli with "--profile web" is what detect_server_process
  // and is_product_server_owner recognise, so a later stop finds this process.
  const auto pid = platform::start_detached({
      .argv = {node, "--expose-internals", "lib/bin.js", "--profile", "web", "--no-open", "--port", to_string(port)},
      .working_dir = cli,
      .output_fd = log->get(),
  });
  if (!pid) return std::unexpected("启动失败：" + os_error_text(pid.error()) + "\n尝试的 node 路径：" + node);

  // When the new process cannot be read back its start time stays empty, and still_runs then ends
  // the wait after the first closed probe.
  StartedServer started{*pid, std::nullopt};
  if (const auto entry = platform::read_process(*pid, platform::ProcessDetail::Tree)) {
    started.start_time = entry->start_time;
  }
  // Both are remembered before readiness, so a later stop can end a server that never opened its
  // port.
  memory.remember_started(started);
  memory.remember_port(port);

  // Sleeps before each probe, so success takes at least 500 ms; an exited process ends the wait
  // early.
  for (int attempt = 0; attempt < kReadinessAttempts; ++attempt) {
    std::this_thread::sleep_for(kReadinessPause);
    if (is_port_open(port)) return "服务器已启动（PID " + to_string(*pid) + "，端口 " + to_string(port) + "）";
    if (!still_runs(started)) break;
  }
  // The last 8 lines of the log's tail show why the port did not open.
  return std::unexpected("启动后端口 " + to_string(port) + " 未就绪（进程可能已退出）。\n启动日志尾部：\n" +
                         last_lines(read_log_text(*log_file, LogEnd::Tail), kLogTailLines));
}

ServerReply stop_web_server(ServerMemory& memory, const ServerPorts& ports) { return stop_server(memory, ports).reply; }

ServerReply server_restart(ServerMemory& memory, std::optional<std::uint16_t> requested, const ServerPorts& ports) {
  std::optional<std::uint16_t> target = requested;
  // The target is fixed before the stop, since afterwards no process or open port shows it:
  // requested, else a server's --port, else the running port; it may stay empty, and the start
  // then searches again.
  if (!target) {
    for (const auto& server : find_server_processes()) {
      if (server.port) {
        target = server.port;
        break;
      }
    }
  }
  if (!target) target = find_running_server_port(memory, ports);

  const auto stopped = stop_server(memory, ports);
  // A failed stop ends the restart with the same error text.
  if (!stopped.reply) return std::unexpected(stopped.reply.error());

  // Ports that other programs hold will not close; the start decides about
  // the target itself.
  std::vector<std::uint16_t> waiting;
  if (target) waiting.push_back(*target);
  waiting.insert(waiting.end(), ports.stop_candidates.begin(), ports.stop_candidates.end());
  // Ports held by foreign programs are dropped, or the wait would always last its full 6 seconds.
  std::erase_if(waiting, [&](std::uint16_t port) {
    return std::find(stopped.left_alone.begin(), stopped.left_alone.end(), port) != stopped.left_alone.end();
  });
  for (int wait = 0; wait < kRestartWaits; ++wait) {
    // When ports stay open after 20 waits, the start still runs and judges its port itself.
    if (std::none_of(waiting.begin(), waiting.end(), is_port_open)) break;
    std::this_thread::sleep_for(kRestartPause);
  }
  return start_web_server(memory, target, ports);
}

}  // namespace zyq::runtime
