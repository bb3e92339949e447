#include "shell/page_events.h"

#include <utility>

#include "text/utf8.h"

namespace zyq::shell {

PageEvents::PageEvents(app::MainThreadPoster post) : post_(std::move(post)) {}

void PageEvents::emit(std::string_view event, std::string payload_json) {
  // The page receives the payload as a text argument, which must be UTF-8;
  // a payload may hold stray bytes of a name read from disk.
  if (!text::is_valid_utf8(payload_json)) payload_json = text::lossy_utf8(payload_json);
  post_([this, name = std::string(event), payload = std::move(payload_json)] {
    if (deliver_ && is_subscribed(name)) deliver_(name, payload);
  });
}

void PageEvents::set_delivery(Deliver deliver) { deliver_ = std::move(deliver); }

void PageEvents::subscribe(std::string_view event) { subscribed_.emplace(event); }

void PageEvents::unsubscribe(std::string_view event) {
  if (auto it = subscribed_.find(event); it != subscribed_.end()) subscribed_.erase(it);
}

void PageEvents::clear_subscriptions() { subscribed_.clear(); }

bool PageEvents::is_subscribed(std::string_view event) const { return subscribed_.contains(event); }

}  // namespace zyq::shell
