// The operations that change plugin folders or the profile (installs,
// updates, restores, snapshot and offline applies, bundle installs),
// counted so that the program never replaces itself while one runs: a
// restart ends the process, and an operation cut in half leaves a plugin
// folder or the profile half changed.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace zyq::app {

class OperationGate {
 public:
  // Held while one operation runs (Pass), or from the moment a restart is
  // decided until the process is replaced (RestartClaim, dropped when the
  // restart fails).
  class Hold {
   public:
    using Release = void (OperationGate::*)();
    Hold(OperationGate& gate, Release release) : gate_(&gate), release_(release) {}
    Hold(Hold&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)), release_(other.release_) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Hold& operator=(Hold&&) = delete;
    ~Hold() {
      if (gate_ != nullptr) (gate_->*release_)();
    }

   private:
    OperationGate* gate_;
    Release release_;
  };
  using Pass = Hold;
  using RestartClaim = Hold;

  // Counts one operation in. While a restart is claimed it waits, so it
  // either starts after a failed restart or never starts at all.
  Pass enter();

  // The restart's claim when no operation runs, else nothing.
  std::optional<RestartClaim> claim_restart();

  // Whether an operation runs now.
  bool busy() const;

 private:
  void leave();
  void drop_restart();

  mutable std::mutex mutex_;
  std::condition_variable restart_dropped_;
  int running_ = 0;
  bool restarting_ = false;
};

}  // namespace zyq::app
