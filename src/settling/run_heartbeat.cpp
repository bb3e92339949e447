/*
 * Keeps a run's beat file fresh from a background thread for as long as a RunHeartbeat lives,
 * names where the keeper copies npm's install files, and reads the beat and end mark back to bound
 * when a run last acted.
 */
#include "settling/run_heartbeat.h"

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "npm/npm_own_files.h"
#include "platform/file_times.h"
#include "platform/whole_file.h"

namespace zyq::settling {

struct RunHeartbeat::Beat {
  std::mutex mutex;
  std::condition_variable_any wake;
  // Declared last so it is destroyed first: the thread is stopped and joined before the mutex and
  // condition variable it waits on go.
  std::jthread thread;
};

RunHeartbeat::RunHeartbeat(std::unique_ptr<Beat> beat) : beat_(std::move(beat)) {}

// The thread is stopped and joined with its Beat.
RunHeartbeat::RunHeartbeat(RunHeartbeat&&) noexcept = default;
RunHeartbeat& RunHeartbeat::operator=(RunHeartbeat&&) noexcept = default;
RunHeartbeat::~RunHeartbeat() = default;

std::optional<RunHeartbeat> RunHeartbeat::start(const std::filesystem::path& file) {
  // The beat file is emptied first; if it cannot be written, no thread starts.
  if (!platform::replace_file(file, "", {})) return std::nullopt;
  auto beat = std::make_unique<Beat>();
  Beat& state = *beat;
  state.thread = std::jthread([&state, file](std::stop_token stop) {
    std::unique_lock lock(state.mutex);
    // The predicate never holds, so each wait ends by timeout or by the jthread's stop request;
    // the file is touched after each full interval, and never once stop is requested.
    while (!state.wake.wait_for(lock, stop, kRunBeatInterval, [] { return false; }) && !stop.stop_requested()) {
      platform::touch_file(file);
    }
  });
  return RunHeartbeat(std::move(beat));
}

std::string run_left_name(std::size_t index) { return "run-left-" + std::to_string(index); }

platform::ChildTreeWatch run_watch(const std::filesystem::path& profile, const std::filesystem::path& copy) {
  platform::ChildTreeWatch watch{.beat = copy / kRunBeatName, .ended = copy / kRunEndedName};
  for (std::size_t i = 0; i < npm::kNpmInstallFiles.size(); ++i) {
    watch.copies.emplace_back(profile / npm::kNpmInstallFiles[i], copy / run_left_name(i));
  }
  return watch;
}

std::optional<RunEnd> run_end_of(const std::filesystem::path& copy) {
  const auto touched = platform::modification_time(copy / kRunBeatName);
  if (!touched) return std::nullopt;
  // The keeper marks the end after its last touch; a touch after the mark
  // is the program's, which went on after that npm.
  if (const auto ended = platform::modification_time(copy / kRunEndedName); ended && *ended >= *touched) {
    return RunEnd{.until = *ended, .marked = true};
  }
  // Without a later mark, a touch at time t bounds the run at t plus two seconds.
  return RunEnd{.until = *touched + kRunBeatSlack};
}

}  // namespace zyq::settling
