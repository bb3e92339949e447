// The program's logger.
#pragma once

namespace zyq::app {

// Records go to the standard error stream under the target
// "zyq_plugin_updater". SPDLOG_LEVEL sets the filter (for example "info" or
// "debug"); unset, only errors pass. SPDLOG_COLOR is "always", "never" or
// "auto" (the default).
void init_logging();

}  // namespace zyq::app
