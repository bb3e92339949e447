// How the next start tells when a run of ours ended. While an undo copy
// lives, a file in it is touched twice a second. When the program is
// killed the touches stop, and the keeper of npm's process tree kills npm
// at once (the kernel's parent-death signal): nothing of the run can have
// changed the profile later than the last touch and a little slack. What
// changed after that was done by someone else (the user's own npm) and is
// never undone.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace zyq::npm_runs {

// The file in the undo copy.
inline constexpr std::string_view kRunBeatName = "run-alive";
inline constexpr std::chrono::milliseconds kRunBeatInterval{500};
// A touch missed at the kill, the keeper's kill and the file system's
// coarse clock, with room to spare.
inline constexpr std::chrono::milliseconds kRunBeatSlack{2000};

class RunHeartbeat {
 public:
  // Writes `file` and touches it until this ends; nothing when the file
  // cannot be written.
  static std::optional<RunHeartbeat> start(const std::filesystem::path& file);

  RunHeartbeat(RunHeartbeat&&) noexcept;
  RunHeartbeat& operator=(RunHeartbeat&&) noexcept;
  ~RunHeartbeat();

 private:
  struct Beat;
  explicit RunHeartbeat(std::unique_ptr<Beat> beat);
  std::unique_ptr<Beat> beat_;
};

// The latest moment a run whose beat is `file` may have changed the
// profile: its last touch and the slack; nothing without the file.
std::optional<std::chrono::system_clock::time_point> run_may_act_until(const std::filesystem::path& file);

}  // namespace zyq::npm_runs
