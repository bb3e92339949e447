// The background update check, started once the event loop is ready.
#pragma once

#include <string>

#include "app/command_context.h"

namespace zyq::app {

// Runs the check as a task of its own, against `proxy_base_url` when that is
// set; it keeps what it learns in AppState and tells the page through events.
void start_auto_update_check(CommandContext& context, std::string proxy_base_url);

}  // namespace zyq::app
