// Which process listens on a TCP port of this machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zyq::platform {

// The socket inodes of the listening sockets on `port` in the text of
// /proc/net/tcp or /proc/net/tcp6 (any local address).
std::vector<std::uint64_t> listening_socket_inodes(std::string_view table, std::uint16_t port);

// The first process, in the process table's order, that holds a listening
// IPv4 or IPv6 socket on `port`; nothing when no process we can see does
// (a socket of another user's process cannot be traced to it).
std::optional<std::uint32_t> find_listening_process(std::uint16_t port);

}  // namespace zyq::platform
