// An EventSink that keeps every event, for tests.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "model/event_sink.h"

namespace zyq::test {

// Each emit appends under the mutex, so events from several threads are kept in arrival order.
// events() returns a copy taken under the same lock, which later emits leave unchanged.
class RecordingEventSink final : public EventSink {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };

  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload_json)});
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  // Mutable so that the const events() can lock it.
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace zyq::test
