/*
 * Reads the process table, TCP probes of loopback ports and the server's log to tell whether, and
 * where, the product's web server runs. detect_server_process classifies one process entry from
 * its name and its joined, lower-cased command line, and server_port_option reads the port from
 * that same line. find_server_processes applies the test to every entry, and
 * find_running_server_port combines those results with the remembered port and with probes of the
 * discovery ports. is_product_server_owner widens the test, for deciding which port owners a stop
 * may end.
 */
#include "runtime/server_probes.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "platform/port_owners.h"
#include "platform/process_kill.h"
#include "platform/tcp_probe.h"
#include "runtime/product_processes.h"
#include "runtime/runtime_text.h"
#include "runtime/server_log.h"
#include "text/utf8.h"

namespace zyq::runtime {
namespace {

// Each probe waits at most this long, and find_running_server_port may probe several ports in
// turn.
constexpr std::chrono::milliseconds kConnectLimit{500};
constexpr std::string_view kLogMarker = "zyq web: http";
// The marker's "zyq web: " before the address.
constexpr std::size_t kMarkerLead = 9;

std::optional<std::uint16_t> port_number(std::string_view text) {
  // The limit handed to the parse is 65535, so the cast below keeps the value whole; "70000" gives
  // no port.
  auto value = parse_unsigned_decimal(text, std::numeric_limits<std::uint16_t>::max());
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

std::string_view without_quotes(std::string_view text) {
  while (!text.empty() && (text.front() == '"' || text.front() == '\'')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '"' || text.back() == '\'')) text.remove_suffix(1);
  return text;
}

bool runs_server_script(const std::vector<std::string>& command_line,
                        const std::optional<std::filesystem::path>& working_dir) {
  // Only matters for relative script arguments: the working folder must be named cli and sit
  // inside a folder named apps.
  const bool works_in_cli =
      working_dir && working_dir->filename() == "cli" && working_dir->parent_path().filename() == "apps";
  // Index 0, the program itself, is skipped.
  for (std::size_t i = 1; i < command_line.size(); ++i) {
    const std::string_view argument = command_line[i];
    if (argument.ends_with("/apps/cli/lib/bin.js")) return true;
    if (works_in_cli && (argument == "lib/bin.js" || argument == "./lib/bin.js")) return true;
  }
  return false;
}

}  // namespace

std::optional<std::uint16_t> server_port_option(std::string_view line) {
  const auto tokens = split_white_space(line);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string_view token = tokens[i];
    // A lone "--port=" token takes the next token as its value, like "--port".
    if ((token == "--port" || token == "--port=") && i + 1 < tokens.size()) {
      // A value that does not parse does not end the search; a later --port option can still give
      // the port.
      if (auto port = port_number(without_quotes(tokens[i + 1]))) return port;
    } else if (token.starts_with("--port=") && token.size() > 7) {
      // The "=" form is taken as written: "--port='3081'" gives no port.
      if (auto port = port_number(token.substr(7))) return port;
    }
  }
  return std::nullopt;
}

std::optional<ServerProcess> detect_server_process(const platform::ProcessEntry& entry) {
  // A process with an empty command line is never a server, whatever its name.
  if (lowered_text(entry.name).find("node") == std::string::npos || entry.command_line.empty()) return std::nullopt;
  std::string joined;
  for (const auto& argument : entry.command_line) {
    if (!joined.empty()) joined += ' ';
    joined += argument;
  }
  // Lower-casing lets "--PROFILE WEB" match, and the port option is read from this same lowered
  // line.
  const std::string line = lowered_text(joined);
  const auto has = [&](std::string_view part) { return line.find(part) != std::string::npos; };
  bool server = has("--profile web") && has("bin.js");
  // A line holding bin.ts qualifies through a whole-token test: "node bin.ts web" matches, "node
  // bin.ts website" does not.
  if (!server && has("bin.ts")) {
    const auto tokens = split_white_space(line);
    server = std::any_of(tokens.begin(), tokens.end(), [](std::string_view token) {
      return token == "web" || token == "'web'" || token == "\"web\"";
    });
  }
  if (!server) return std::nullopt;
  return ServerProcess{text::lossy_utf8(entry.name), entry.pid, server_port_option(line), entry.start_time};
}

bool is_product_server_owner(const platform::ProcessEntry& entry,
                             const std::optional<std::filesystem::path>& working_dir) {
  if (is_product_process_name(entry.name) || detect_server_process(entry)) return true;
  return lowered_text(entry.name).find("node") != std::string::npos &&
         runs_server_script(entry.command_line, working_dir);
}

std::string auth_url_from_log_text(std::string_view log) {
  while (!log.empty()) {
    const auto newline = log.find('\n');
    const std::string_view line = log.substr(0, newline);
    // The last line may lack a line feed; the view then becomes empty and the loop ends after it.
    log = newline == std::string_view::npos ? std::string_view{} : log.substr(newline + 1);
    const auto marker = line.find(kLogMarker);
    if (marker == std::string_view::npos) continue;
    const std::string address = trimmed_text(line.substr(marker + kMarkerLead));
    const auto tokens = split_white_space(address);
    // When nothing follows the marker there are no tokens, and the whole trimmed text is tested
    // instead.
    const std::string_view first = tokens.empty() ? std::string_view(address) : tokens.front();
    // Lines are scanned from the start, so the first announced address with a token wins over
    // later ones.
    if (first.find("token=") != std::string_view::npos) return std::string(first);
  }
  return {};
}

bool is_port_open(std::uint16_t port) { return platform::loopback_port_accepts(port, kConnectLimit); }

std::optional<std::uint32_t> find_port_owner(std::uint16_t port) { return platform::find_listening_process(port); }

bool kill_pid(std::uint32_t pid, std::uint64_t start_time) { return platform::kill_process_tree(pid, start_time); }

std::vector<ServerProcess> find_server_processes() {
  std::vector<ServerProcess> servers;
  for (const auto& entry : platform::list_processes(platform::ProcessDetail::CommandLine)) {
    if (auto server = detect_server_process(entry)) servers.push_back(std::move(*server));
  }
  return servers;
}

std::optional<std::uint16_t> find_running_server_port(const ServerMemory& memory, const ServerPorts& ports) {
  for (const auto& server : find_server_processes()) {
    // A server's own --port is preferred over memory and discovery, but only while that port
    // answers.
    if (server.port && is_port_open(*server.port)) return server.port;
  }
  if (auto port = memory.open_remembered_port(is_port_open)) return port;
  // An open discovery port counts only when its listener is one of the server processes; the
  // process table is read again for each such port.
  for (const auto port : ports.discovery) {
    if (!is_port_open(port)) continue;
    const auto owner = find_port_owner(port);
    if (!owner) continue;
    const auto servers = find_server_processes();
    if (std::any_of(servers.begin(), servers.end(), [&](const ServerProcess& s) { return s.pid == *owner; })) {
      return port;
    }
  }
  return std::nullopt;
}

std::string read_auth_url_from_log(const std::optional<std::filesystem::path>& log_file) {
  if (!log_file) return {};
  return auth_url_from_log_text(read_log_text(*log_file, LogEnd::Head));
}

}  // namespace zyq::runtime
