// Where subsystems report progress to the page.
#pragma once

#include <string>
#include <string_view>

namespace zyq {

// The shell forwards each event to the page; tests collect them. `emit` may be
// called from any thread and never fails: an event nobody listens to is lost.
class EventSink {
 public:
  virtual ~EventSink() = default;

  // `payload_json` is the compact JSON text of the event's payload.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace zyq
