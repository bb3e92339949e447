// Stands in for the main loop in tests: posted work waits until run_all().
#pragma once

#include <deque>
#include <mutex>

#include "shell/main_thread.h"

namespace zyq::test {

class MainQueue {
 public:
  shell::MainThreadPoster poster() {
    return [this](shell::MainThreadFn fn) {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(fn));
    };
  }

  // Runs what was posted so far; returns how many there were.
  std::size_t run_all() {
    std::deque<shell::MainThreadFn> work;
    {
      std::lock_guard lock(mutex_);
      work.swap(queue_);
    }
    for (auto& fn : work) fn();
    return work.size();
  }

 private:
  std::mutex mutex_;
  std::deque<shell::MainThreadFn> queue_;
};

}  // namespace zyq::test
