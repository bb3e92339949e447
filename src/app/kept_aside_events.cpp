#include "app/kept_aside_events.h"

#include "npm_runs/kept_aside_news.h"

namespace zyq::app {

void KeptAsideEvents::emit(std::string_view event, std::string payload_json) {
  if (event == npm_runs::kKeptAsideEvent) {
    const std::vector<npm_runs::KeptUndoCopy> kept = npm_runs::kept_aside_in_event(payload_json);
    state_.kept_undo_copies.with([&](std::vector<npm_runs::KeptUndoCopy>& list) {
      list.insert(list.end(), kept.begin(), kept.end());
    });
  }
  page_.emit(event, std::move(payload_json));
}

}  // namespace zyq::app
