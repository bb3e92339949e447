/*
 * Builds a stderr logger whose colour follows SPDLOG_COLOR and makes it the default. The level
 * starts at errors only, and SPDLOG_LEVEL may then override it.
 */
#include "app/logging.h"

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <string_view>

namespace zyq::app {

void init_logging() {
  spdlog::color_mode mode = spdlog::color_mode::automatic;
  if (const char* style = std::getenv("SPDLOG_COLOR")) {
    std::string_view value = style;
    // Any other value keeps automatic colour.
    if (value == "always") mode = spdlog::color_mode::always;
    else if (value == "never") mode = spdlog::color_mode::never;
  }
  auto logger = spdlog::stderr_color_mt("zyq_plugin_updater", mode);
  spdlog::set_default_logger(logger);
  // Set before load_env_levels, so an environment level wins over this default.
  spdlog::set_level(spdlog::level::err);
  spdlog::cfg::load_env_levels();
}

}  // namespace zyq::app
