#include "diagnostics/log.h"

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace zyq::diagnostics {
namespace {

// The logger of an area's target is made on first use from the program's
// logger, which start-up has set by then, and registered so that
// SPDLOG_LEVEL can name the target. The lock keeps two threads from
// registering one target twice.
std::shared_ptr<spdlog::logger> target_logger(std::string_view target) {
  static std::mutex registering;
  const std::string name(target);
  const std::lock_guard lock(registering);
  if (auto existing = spdlog::get(name)) return existing;
  auto made = spdlog::default_logger()->clone(name);
  spdlog::initialize_logger(made);
  return made;
}

spdlog::level::level_enum spdlog_level(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return spdlog::level::debug;
    case LogLevel::Info: return spdlog::level::info;
    case LogLevel::Warn: return spdlog::level::warn;
    case LogLevel::Error: return spdlog::level::err;
  }
  return spdlog::level::err;
}

}  // namespace

void init_logging() {
  spdlog::color_mode mode = spdlog::color_mode::automatic;
  if (const char* style = std::getenv("SPDLOG_COLOR")) {
    std::string_view value = style;
    if (value == "always") mode = spdlog::color_mode::always;
    else if (value == "never") mode = spdlog::color_mode::never;
  }
  auto logger = spdlog::stderr_color_mt(std::string(kProgramLogTarget), mode);
  spdlog::set_default_logger(logger);
  spdlog::set_level(spdlog::level::err);
  spdlog::cfg::load_env_levels();
}

void log_line(std::string_view target, LogLevel level, std::string_view message) {
  // The program's own records go to whatever logger is the default now, so
  // that one set up by a test or a tool catches them too.
  if (target == kProgramLogTarget) {
    spdlog::default_logger_raw()->log(spdlog_level(level), "{}", message);
    return;
  }
  target_logger(target)->log(spdlog_level(level), "{}", message);
}

void flush_log() { spdlog::default_logger()->flush(); }

}  // namespace zyq::diagnostics
