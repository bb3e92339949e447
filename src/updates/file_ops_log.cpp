#include "updates/file_ops_log.h"

#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>

namespace zyq::updates {
namespace {

// Made on first use from the default logger, which start-up has set by then,
// and registered so that SPDLOG_LEVEL can name the target. The lock keeps two
// threads from registering one target twice.
std::shared_ptr<spdlog::logger> target_logger(std::string_view target) {
  static std::mutex registering;
  const std::string name(target);
  const std::lock_guard lock(registering);
  if (auto existing = spdlog::get(name)) return existing;
  auto made = spdlog::default_logger()->clone(name);
  spdlog::initialize_logger(made);
  return made;
}

}  // namespace

void log_under(std::string_view target, LogLevel level, std::string_view message) {
  const auto logger = target_logger(target);
  if (level == LogLevel::Info) {
    logger->info("{}", message);
  } else {
    logger->warn("{}", message);
  }
}

void warn_file_ops(std::string_view message) { log_under(kFileOpsLogTarget, LogLevel::Warn, message); }

}  // namespace zyq::updates
