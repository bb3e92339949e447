// The ports on which the product's local web server is looked for.
#pragma once

#include <cstdint>
#include <vector>

namespace zyq::runtime {

struct ServerPorts {
  // Where a server starts when no port is given and none is found running.
  std::uint16_t default_port = 3081;
  // Ports a stop frees, after the remembered port.
  std::vector<std::uint16_t> stop_candidates = {3081, 3080, 8787};
  // Ports where a running server is looked for, in order.
  std::vector<std::uint16_t> discovery = {3081, 3080, 8787, 3000, 8080, 8788};
};

}  // namespace zyq::runtime
