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

// $XDG_RUNTIME_DIR/{name}.sock. Without that folder, {temp}/{name}-{uid}/instance.sock
// when that folder is ours, mode 0700 and not a link; when someone else got
// that name first, a private folder {temp}/{name}-{uid}-XXXXXX of ours, the
// same one for every launch of this user.
std::expected<std::filesystem::path, std::string> instance_socket_path(std::string_view name);

enum class ForwardResult { Forwarded, NoRunningCopy };

// Hands the launch to the copy listening on `socket` and waits until it has
// taken it, for at most 5 s. NoRunningCopy when nobody listens there (also a stale socket).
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
  // that are malformed or too large; a message that has not arrived whole
  // within 2 s is given up. It may block that long: call it off the window's
  // thread.
  std::expected<SecondLaunch, std::string> accept_launch();

 private:
  InstanceListener(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace zyq::platform
