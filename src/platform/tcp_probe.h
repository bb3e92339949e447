// Whether something accepts TCP connections on a port of the loopback address.
#pragma once

#include <chrono>
#include <cstdint>

namespace zyq::platform {

// Connects to 127.0.0.1:`port` and closes the connection at once. False when
// the connection is refused, fails, or takes longer than `limit`.
bool loopback_port_accepts(std::uint16_t port, std::chrono::milliseconds limit);

}  // namespace zyq::platform
