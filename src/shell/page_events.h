// The shell's EventSink: events reach the page's window.__zyqEmit.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "model/event_sink.h"
#include "shell/main_thread.h"

namespace zyq::shell {

class PageEvents final : public EventSink {
 public:
  // Runs on the main thread for each event the page listens to.
  using Deliver = std::function<void(const std::string& event, const std::string& payload_json)>;

  explicit PageEvents(app::MainThreadPoster post = post_to_main_thread);

  // Any thread: the event is marshalled to the main thread, then delivered
  // when the page listens to it and dropped otherwise.
  void emit(std::string_view event, std::string payload_json) override;

  // The rest is for the main thread only.
  void set_delivery(Deliver deliver);
  void subscribe(std::string_view event);
  void unsubscribe(std::string_view event);
  // A page that (re)loads starts without subscriptions.
  void clear_subscriptions();
  bool is_subscribed(std::string_view event) const;

 private:
  app::MainThreadPoster post_;
  Deliver deliver_;
  std::set<std::string, std::less<>> subscribed_;
};

}  // namespace zyq::shell
