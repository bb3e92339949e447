// A value behind its own lock: the shared state of the program (the parts
// of AppState, the catalog in memory, what the server commands remember).
#pragma once

#include <mutex>
#include <utility>

namespace zyq {

// Callers lock, copy out or swap in, and unlock; nothing hands out a
// reference that outlives the lock, so no lock is held across a wait.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  T copy() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  void replace(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

  // Runs `f` on the value with the lock held, for changes that must not
  // interleave with other writers (look up and change one entry).
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }

  // Runs `f` on the value, read only, with the lock held: for reading one
  // part of a large value without copying the rest.
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(std::as_const(value_));
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace zyq
