/*
 * Forwards each event to the page. A kept-aside event first has its undo copies parsed and
 * appended to the state's list; this must happen before the payload is moved on.
 */
#include "app/kept_aside_events.h"

#include "settling/kept_aside_news.h"

namespace zyq::app {

void KeptAsideEvents::emit(std::string_view event, std::string payload_json) {
  if (event == settling::kKeptAsideEvent) {
    const std::vector<settling::KeptUndoCopy> kept = settling::kept_aside_in_event(payload_json);
    state_.kept_undo_copies.with([&](std::vector<settling::KeptUndoCopy>& list) {
      list.insert(list.end(), kept.begin(), kept.end());
    });
  }
  page_.emit(event, std::move(payload_json));
}

}  // namespace zyq::app
