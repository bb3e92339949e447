// A real MCP server for the probe tests: @modelcontextprotocol/server-everything
// from the test project in tests/mcp/peer, run by node.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zyq::mcp_test {

// The server's entry script, to be started as "node SCRIPT stdio".
std::filesystem::path peer_script();

// The server in its streamable-HTTP mode, listening on 127.0.0.1 only (a
// preloaded script pins every listening socket there) on a port the system
// chose. Stopped with its process group when the object goes.
class HttpPeer {
 public:
  // Throws std::runtime_error when the server does not come up within 20 s.
  HttpPeer();
  ~HttpPeer();
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;

  // "http://127.0.0.1:PORT/mcp".
  std::string endpoint() const;
  int port() const { return port_; }

 private:
  void stop();

  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace zyq::mcp_test
