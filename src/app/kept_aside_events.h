// The page's events as the commands send them, where what a settling in the
// running program kept aside also joins the list the page asks for
// (get_kept_undo_copies), as the start's does.
#pragma once

#include <string>
#include <string_view>

#include "app/app_state.h"
#include "model/event_sink.h"

namespace zyq::app {

class KeptAsideEvents final : public EventSink {
 public:
  KeptAsideEvents(EventSink& page, AppState& state) : page_(page), state_(state) {}

  void emit(std::string_view event, std::string payload_json) override;

 private:
  EventSink& page_;
  AppState& state_;
};

}  // namespace zyq::app
