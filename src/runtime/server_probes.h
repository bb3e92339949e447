// Finding the product's local web server from the state of the machine:
// open ports, port owners, node processes with the server's command line,
// and the access address in the server's log. No probe reports an error:
// whatever cannot be read counts as not found.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_table.h"
#include "runtime/server_memory.h"
#include "runtime/server_ports.h"

namespace zyq::runtime {

// One node process that runs the server.
struct ServerProcess {
  // As the process table gives it, invalid UTF-8 replaced.
  std::string name;
  std::uint32_t pid = 0;
  // From its --port option, when that reads as a port.
  std::optional<std::uint16_t> port;
  std::uint64_t start_time = 0;

  bool operator==(const ServerProcess&) const = default;
};

// Whether the process is a server: its name holds "node" (any case) and its
// arguments, joined by blanks and lower-cased, hold "--profile web" and
// "bin.js", or hold "bin.ts" and a token that is web, 'web' or "web".
std::optional<ServerProcess> detect_server_process(const platform::ProcessEntry& entry);

// The port of the first --port option in a lower-cased command line:
// "--port N" (quotes around N removed) or "--port=N" (taken as written).
std::optional<std::uint16_t> server_port_option(std::string_view line);

// Whether the process may be ended to free a server port: a product process
// by name, a server process by detect_server_process, or node running the
// server's script, lib/bin.js of a web folder's apps/cli (as a path, or
// relative to a working folder there).
bool is_product_server_owner(const platform::ProcessEntry& entry,
                             const std::optional<std::filesystem::path>& working_dir);

// The first address in the log text announced by a "zyq web: http" line
// whose first token carries "token="; empty when none does.
std::string auth_url_from_log_text(std::string_view log);

// Whether a TCP connection to 127.0.0.1:`port` succeeds within 500 ms.
bool is_port_open(std::uint16_t port);

// The process listening on `port`.
std::optional<std::uint32_t> find_port_owner(std::uint16_t port);

// Ends the process tree of `pid` while it still has `start_time`; whether
// its root ended.
bool kill_pid(std::uint32_t pid, std::uint64_t start_time);

// Every server process, in the process table's order.
std::vector<ServerProcess> find_server_processes();

// Where the server answers now: the first server process whose port is
// open; else the remembered port when open; else the first discovery port
// that is open and owned by a server process.
std::optional<std::uint16_t> find_running_server_port(const ServerMemory& memory, const ServerPorts& ports);

// The access address from the log file; empty when the file cannot be read.
std::string read_auth_url_from_log(const std::optional<std::filesystem::path>& log_file);

}  // namespace zyq::runtime
