// Readers of the output of the Windows tools that list processes and
// sockets. On Linux the process table and the socket tables are read
// directly; these readers serve a Windows build and are checked by tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "runtime/process_info.h"

namespace zyq::runtime {

// The product's processes in `tasklist /FO CSV /NH` output: every line that
// mentions "zyq desktop", "zyqdesktop" or "zyq.exe" (in any letter case),
// read as "name","pid",...; lines whose id does not read as a number are
// skipped, and a repeated id keeps its first line.
std::vector<ProcessInfo> parse_tasklist_csv(std::string_view output);

// The process listening on `port` in `netstat -ano -p TCP` output: the last
// field of the first line whose local address ends in ":{port}", that holds
// the state LISTENING (any letter case) and ends in a number.
std::optional<std::uint32_t> parse_netstat_port_owner(std::string_view output, std::uint16_t port);

}  // namespace zyq::runtime
