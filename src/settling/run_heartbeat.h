// How the next start tells when a run of ours ended. While an undo copy
// lives, a file in it is touched twice a second: by the program, and while
// npm runs by the keeper of npm's process tree (platform/child_tree.h),
// which lives exactly as long as anything of npm can act, also while the
// program is stopped or starved. When the program is killed, the keeper
// ends npm's whole tree and only then copies npm's files as npm left them
// into the copy and marks the end. So a killed npm run is known to the
// byte: npm's files count as changed later only where their bytes differ
// from what the run left, and nothing of it came into being after the
// end. Without that mark (the program was killed between npm runs, or the
// keeper with it) the last touch and a little slack bound the run. What
// changed after that was done by someone else (the user's own npm) and is
// never undone.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/child_tree.h"

namespace zyq::settling {

// The files in the undo copy.
inline constexpr std::string_view kRunBeatName = "run-alive";
inline constexpr std::string_view kRunEndedName = "run-ended";
inline constexpr std::chrono::milliseconds kRunBeatInterval{500};
// A touch missed at the kill, the keeper's kill and the file system's
// coarse clock, with room to spare.
inline constexpr std::chrono::milliseconds kRunBeatSlack{2000};

// Where the keeper copies the `index`-th of npm::kNpmInstallFiles as npm
// left it.
std::string run_left_name(std::size_t index);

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

// What the keeper of each npm keeps for the undo copy `copy` of a run in
// `profile`: the beat, npm's files as npm left them, the end.
platform::ChildTreeWatch run_watch(const std::filesystem::path& profile, const std::filesystem::path& copy);

// When a run whose undo copy is `copy` last may have changed the profile.
struct RunEnd {
  std::chrono::system_clock::time_point until;
  // The keeper's mark is the run's last sign: nothing of it acted after
  // `until`, and npm's files as it left them lie in the copy.
  bool marked = false;
};

// Nothing without the beat: a copy of an earlier version, which kept none.
std::optional<RunEnd> run_end_of(const std::filesystem::path& copy);

}  // namespace zyq::settling
