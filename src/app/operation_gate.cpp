/*
 * Keeps a running-operation count and a restart flag under one mutex. Entering waits while the
 * flag is set, claiming fails while any operation runs, and each Hold undoes its step when
 * destroyed.
 */
#include "app/operation_gate.h"

namespace zyq::app {

void OperationGate::leave() {
  std::lock_guard lock(mutex_);
  --running_;
}

void OperationGate::drop_restart() {
  {
    std::lock_guard lock(mutex_);
    restarting_ = false;
  }
  // Notified after unlocking, so woken enter calls can take the mutex at once.
  restart_dropped_.notify_all();
}

OperationGate::Pass OperationGate::enter() {
  std::unique_lock lock(mutex_);
  restart_dropped_.wait(lock, [this] { return !restarting_; });
  ++running_;
  return Pass(*this, &OperationGate::leave);
}

std::optional<OperationGate::RestartClaim> OperationGate::claim_restart() {
  std::lock_guard lock(mutex_);
  if (running_ > 0 || restarting_) return std::nullopt;
  restarting_ = true;
  return RestartClaim(*this, &OperationGate::drop_restart);
}

bool OperationGate::busy() const {
  std::lock_guard lock(mutex_);
  return running_ > 0;
}

}  // namespace zyq::app
