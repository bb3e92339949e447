// Stands in for the main loop in tests: posted work waits until run_all().
#pragma once

#include <deque>
#include <mutex>

#include "app/task_runner.h"

namespace zyq::test {

class MainQueue {
 public:
  app::MainThreadPoster poster() {
    return [this](app::MainThreadFn fn) {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(fn));
    };
  }

  // Runs what was posted so far; returns how many there were.
  std::size_t run_all() {
    std::deque<app::MainThreadFn> work;
    {
      std::lock_guard lock(mutex_);
      work.swap(queue_);
    }
    for (auto& fn : work) fn();
    return work.size();
  }

 private:
  std::mutex mutex_;
  std::deque<app::MainThreadFn> queue_;
};

}  // namespace zyq::test
