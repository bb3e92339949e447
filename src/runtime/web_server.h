// The product's local web server: status, start, stop and restart. The
// program keeps no handle on the server; every call finds it afresh (see
// server_probes.h) and remembers only what ServerMemory holds.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "model/runtime_records.h"
#include "runtime/server_memory.h"
#include "runtime/server_ports.h"

namespace zyq::runtime {

// A success text or an error text; both go to the page as they are.
using ServerReply = std::expected<std::string, std::string>;

// The server's state: its process, its port and whether that port answers,
// its address and, when its log announced one for that address, the
// address with the access token. Never fails.
ServerStatus server_status(ServerMemory& memory, const ServerPorts& ports = {});

// Starts the server on `port` (else where one runs, else the default port)
// from the web folder with the node program that web_locations.h finds,
// detached, its output in the log file, and waits up to 15 seconds for the
// port to answer. "服务器已在运行中（端口 {}）" when a server already answers
// there; an error when another program holds the port.
ServerReply start_web_server(ServerMemory& memory, std::optional<std::uint16_t> port, const ServerPorts& ports = {});

// Ends every server process, the process this program started last (while
// it is still that process), and the product's processes that listen on a
// stop port (the remembered one, then the stop candidates). A program that
// is not the product's and holds a stop port is left running and named in
// the reply; only an open port whose owner is the product's, or cannot be
// told, fails the stop after three passes.
ServerReply stop_web_server(ServerMemory& memory, const ServerPorts& ports = {});

// Stops the server, waits up to 6 seconds for the stop ports to close, and
// starts it again on `port`, else on the port it ran on.
ServerReply server_restart(ServerMemory& memory, std::optional<std::uint16_t> port, const ServerPorts& ports = {});

}  // namespace zyq::runtime
