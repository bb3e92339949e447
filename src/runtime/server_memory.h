// What the server commands remember between calls for the life of the
// program: the port of the server last seen, the server process last
// started, and where server output goes. Nothing of it is saved; after a
// restart the server is found again through the process table and ports.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

#include "model/guarded.h"

namespace zyq::runtime {

// The server process that a start spawned. The start time tells it apart
// from a later process that reuses the id; nothing when the process had
// already ended before it could be read.
struct StartedServer {
  std::uint32_t pid = 0;
  std::optional<std::uint64_t> start_time;
};

// A log file that could not be placed: the path tried and why.
struct LogFileError {
  std::filesystem::path path;
  std::error_code error;
};

class ServerMemory {
 public:
  std::optional<std::uint16_t> port() const;
  void remember_port(std::uint16_t port);
  void forget_port();

  // The remembered port when `is_open` says so, asked while the port is
  // locked, so no stop can clear it half-way.
  template <class IsOpen>
  std::optional<std::uint16_t> open_remembered_port(IsOpen is_open) const {
    return remembered_.with([&](const Remembered& remembered) -> std::optional<std::uint16_t> {
      if (remembered.port && is_open(*remembered.port)) return remembered.port;
      return std::nullopt;
    });
  }

  std::optional<StartedServer> started() const;
  void remember_started(StartedServer server);
  // Takes the started process, leaving none.
  std::optional<StartedServer> take_started();

  // The server's log file "zyq-plugin-butler-server.log". It carries the
  // server's access token, so it lives in $XDG_RUNTIME_DIR when that is a
  // private folder of ours, or else in a private folder of this user in the
  // temporary folder that every start, of this run or a later one, finds
  // again (made on the first start).
  std::expected<std::filesystem::path, LogFileError> log_file_for_start();
  // The log file when its folder exists already; creates nothing.
  std::optional<std::filesystem::path> log_file() const;

 private:
  struct Remembered {
    std::optional<std::uint16_t> port;
    std::optional<StartedServer> started;
  };
  Guarded<Remembered> remembered_;
};

}  // namespace zyq::runtime
