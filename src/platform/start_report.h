// How a forked process tells the one that forked it, through a
// close-on-exec pipe, that the program it starts runs (with which id) or
// why it could not start.
#pragma once

#include <unistd.h>

#include <cerrno>

namespace zyq::platform {

struct StartReport {
  enum Kind : int { Started = 1, Failed = 2 };
  int kind = 0;
  int value = 0;  // the process id, or the error number
};

// Async-signal-safe: called between fork and exec.
inline void send_start_report(int fd, StartReport::Kind kind, int value) {
  const StartReport message{kind, value};
  while (::write(fd, &message, sizeof message) < 0 && errno == EINTR) {
  }
}

struct StartOutcome {
  int started = 0;  // the last Started id, 0 when none came
  int error = 0;    // the first Failed error, 0 when none came
};

// Reads the reports until every writer has closed the pipe: each end closes
// when its process has exec'd the program or has ended.
inline StartOutcome read_start_reports(int fd) {
  StartOutcome outcome;
  StartReport message;
  while (true) {
    const ssize_t got = ::read(fd, &message, sizeof message);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof message)) break;
    if (message.kind == StartReport::Started) outcome.started = message.value;
    if (message.kind == StartReport::Failed && outcome.error == 0) outcome.error = message.value;
  }
  return outcome;
}

}  // namespace zyq::platform
