#include "platform/thread_alarm.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>

namespace zyq::platform {
namespace {

// A real-time signal that nothing else in the program uses; its handler
// does nothing, so its only effect is to end the blocking call it lands in.
int alarm_signal() { return SIGRTMIN + 2; }

extern "C" void ignore_alarm(int) {}

// Installed once, without SA_RESTART, so an interrupted call returns EINTR
// instead of resuming its wait.
void install_handler() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_handler = ignore_alarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(alarm_signal(), &action, nullptr);
  });
}

timespec to_timespec(std::chrono::nanoseconds span) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(span);
  return {static_cast<time_t>(seconds.count()), static_cast<long>((span - seconds).count())};
}

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::expected<ThreadAlarm, std::error_code> ThreadAlarm::arm(std::chrono::steady_clock::time_point deadline) {
  install_handler();
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = alarm_signal();
  // The C library names this member sigev_notify_thread_id only in newer
  // releases.
  event._sigev_un._tid = ::gettid();
  timer_t timer{};
  if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return std::unexpected(last_error());

  // The thread may block the signal (threads inherit their creator's mask);
  // it must reach this thread while the alarm is armed.
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, alarm_signal());
  sigset_t previous;
  ::pthread_sigmask(SIG_UNBLOCK, &alarm_only, &previous);

  // The repeats cover a deadline that passes just before the call starts
  // to wait: that call is interrupted by the next one.
  const auto left = std::max<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now(),
                                                       std::chrono::nanoseconds(1));
  itimerspec when{};
  when.it_value = to_timespec(left);
  when.it_interval = to_timespec(std::chrono::milliseconds(10));
  if (::timer_settime(timer, 0, &when, nullptr) != 0) {
    const std::error_code error = last_error();
    ::timer_delete(timer);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return std::unexpected(error);
  }
  return ThreadAlarm(timer, previous);
}

ThreadAlarm::ThreadAlarm(ThreadAlarm&& other) noexcept
    : timer_(other.timer_), previous_mask_(other.previous_mask_), armed_(std::exchange(other.armed_, false)) {}

ThreadAlarm::~ThreadAlarm() {
  if (!armed_) return;
  // Deleted while the signal still reaches the thread, so a signal already
  // on its way is taken now and cannot interrupt a later call.
  ::timer_delete(timer_);
  ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

}  // namespace zyq::platform
