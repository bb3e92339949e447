// Finding the running copy of the program without a session bus: a Unix
// socket in a folder only this user can enter, whose peers are checked.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zyq::platform {

struct SecondLaunch {
  std::vector<std::string> arguments;  // the program's path first
  std::string working_dir;
};

// $XDG_RUNTIME_DIR/{name}.sock; without that folder, {temp}/{name}-{uid}/instance.sock
// in a folder created with mode 0700 and refused unless it is ours, private
// and not a link.
std::expected<std::filesystem::path, std::string> instance_socket_path(std::string_view name);

enum class ForwardResult { Forwarded, NoRunningCopy };

// Hands the launch to the copy listening on `socket` and waits until it has
// taken it. NoRunningCopy when nobody listens there (also a stale socket).
std::expected<ForwardResult, std::string> forward_to_running_copy(const std::filesystem::path& socket,
                                                                  const SecondLaunch& launch);

class InstanceListener {
 public:
  // Listens on `socket`; a stale socket file left by a copy that died is
  // replaced, a live one is an error (another copy runs).
  static std::expected<InstanceListener, std::string> listen(const std::filesystem::path& socket);

  InstanceListener(InstanceListener&& other) noexcept;
  InstanceListener& operator=(InstanceListener&& other) noexcept;
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;
  ~InstanceListener();

  // Becomes readable when a launch waits.
  int fd() const { return fd_; }

  // Takes one waiting launch. Refuses peers of another user and messages
  // that are malformed or too large; a slow peer is given up after 2 s.
  std::expected<SecondLaunch, std::string> accept_launch();

 private:
  InstanceListener(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace zyq::platform
