// What the running copy does with a second launch and with reported links.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "model/event_sink.h"

namespace zyq::shell {

// The window labelled "main", as the two handlers need it.
class MainWindowFront {
 public:
  virtual ~MainWindowFront() = default;
  // Restores the window when it is minimized and gives it the focus; a
  // hidden window is not shown.
  virtual void restore_and_focus() = 0;
};

// Brings the window to the front once per launch, then emits one
// "deep-link-action" per zyqupdater link among `arguments`, in order.
// Without a window nothing happens.
void on_second_instance(MainWindowFront* window, EventSink& events, std::span<const std::string> arguments);

// For a "deep-link://new-url" payload (a JSON array of URLs): per URL, logs
// it, brings the window to the front and emits the URL's host as the action.
// An unreadable payload does nothing at all.
void on_deep_link_url(MainWindowFront* window, EventSink& events, std::string_view payload_json);

}  // namespace zyq::shell
