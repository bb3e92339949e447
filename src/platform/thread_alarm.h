// A deadline for a blocking system call that has no time limit of its own
// (a file lock): from the deadline on, the calling thread's blocking calls
// return with EINTR, so the caller can give up.
#pragma once

#include <chrono>
#include <expected>
#include <system_error>

#include <signal.h>
#include <time.h>

namespace zyq::platform {

class ThreadAlarm {
 public:
  // Arms the alarm for the calling thread only: it goes off at `deadline`
  // and again every 10 ms after it, until the alarm is destroyed, which
  // must happen on the same thread. A call that began before the deadline
  // sleeps undisturbed until then.
  static std::expected<ThreadAlarm, std::error_code> arm(std::chrono::steady_clock::time_point deadline);

  ThreadAlarm(ThreadAlarm&& other) noexcept;
  ThreadAlarm& operator=(ThreadAlarm&&) = delete;
  ThreadAlarm(const ThreadAlarm&) = delete;
  ThreadAlarm& operator=(const ThreadAlarm&) = delete;
  ~ThreadAlarm();

 private:
  ThreadAlarm(timer_t timer, sigset_t previous_mask) : timer_(timer), previous_mask_(previous_mask) {}

  timer_t timer_{};
  sigset_t previous_mask_{};
  bool armed_ = true;
};

}  // namespace zyq::platform
