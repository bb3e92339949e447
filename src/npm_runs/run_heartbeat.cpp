/*
 * Keeps a run's beat file fresh from a background thread and turns its modification time into a
 * deadline. start writes the file empty, then a jthread touches it every kRunBeatInterval until
 * stop is requested; destroying the owning RunHeartbeat destroys the Beat, whose jthread stops and
 * joins.
 */
#include "npm_runs/run_heartbeat.h"

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "platform/file_times.h"
#include "platform/whole_file.h"

namespace zyq::npm_runs {

struct RunHeartbeat::Beat {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::jthread thread;
};

RunHeartbeat::RunHeartbeat(std::unique_ptr<Beat> beat) : beat_(std::move(beat)) {}

// The thread is stopped and joined with its Beat.
RunHeartbeat::RunHeartbeat(RunHeartbeat&&) noexcept = default;
RunHeartbeat& RunHeartbeat::operator=(RunHeartbeat&&) noexcept = default;
RunHeartbeat::~RunHeartbeat() = default;

std::optional<RunHeartbeat> RunHeartbeat::start(const std::filesystem::path& file) {
  if (!platform::replace_file(file, "", {})) return std::nullopt;
  auto beat = std::make_unique<Beat>();
  Beat& state = *beat;
  state.thread = std::jthread([&state, file](std::stop_token stop) {
    std::unique_lock lock(state.mutex);
    // The predicate is always false, so each wait returns only on the interval's timeout or on a
    // stop request, and a stop ends the loop without another touch.
    while (!state.wake.wait_for(lock, stop, kRunBeatInterval, [] { return false; }) && !stop.stop_requested()) {
      platform::touch_file(file);
    }
  });
  return RunHeartbeat(std::move(beat));
}

std::optional<std::chrono::system_clock::time_point> run_may_act_until(const std::filesystem::path& file) {
  const auto touched = platform::modification_time(file);
  if (!touched) return std::nullopt;
  return *touched + kRunBeatSlack;
}

}  // namespace zyq::npm_runs
