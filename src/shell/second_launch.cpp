/*
 * Brings the main window forward and emits "deep-link-action" events, each carrying its action as
 * a JSON string, for second launches and reported links.
 */
#include "shell/second_launch.h"


#include <fmt/format.h>

#include "diagnostics/log.h"
#include "json/writer.h"
#include "net/loggable_address.h"
#include "shell/deep_link.h"

namespace zyq::shell {

void on_second_instance(MainWindowFront* window, EventSink& events, std::span<const std::string> arguments) {
  // Without a window, the arguments are not even examined.
  if (window == nullptr) return;
  window->restore_and_focus();
  for (const auto& argument : arguments) {
    if (auto action = launch_argument_action(argument)) {
      diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Debug,
          fmt::format("[second-launch] action {}", *action));
      events.emit("deep-link-action", json::quoted_text(*action));
    }
  }
}

// An unparseable payload returns before anything is logged; without a window each link is still
// logged, but nothing is focused or emitted.
void on_deep_link_url(MainWindowFront* window, EventSink& events, std::string_view payload_json) {
  auto links = parse_deep_link_payload(payload_json);
  if (!links) return;
  for (const auto& link : *links) {
    diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Info,
        fmt::format("[deep-link] action={} url={}", link.action, net::loggable_address(link.url)));
    if (window == nullptr) continue;
    window->restore_and_focus();
    events.emit("deep-link-action", json::quoted_text(link.action));
  }
}

}  // namespace zyq::shell
