// Whether a process that a test started (or that its child started) still
// runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace zyq::test {

// A process killed along with its parent may linger as a zombie until init
// reaps it; it no longer runs either way.
inline bool process_has_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  return text.empty() || text.find(") Z") != std::string::npos;
}

// Waits up to `limit` for the process to end; whether it did.
inline bool wait_until_ended(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!process_has_ended(pid) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return process_has_ended(pid);
}

}  // namespace zyq::test
