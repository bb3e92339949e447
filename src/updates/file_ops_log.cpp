#include "updates/file_ops_log.h"

#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace zyq::updates {
namespace {

// Made on first use from the default logger, which start-up has set by then,
// and registered so that SPDLOG_LEVEL can name the target.
std::shared_ptr<spdlog::logger> file_ops_logger() {
  static const std::shared_ptr<spdlog::logger> logger = [] {
    if (auto existing = spdlog::get(std::string(kFileOpsLogTarget))) return existing;
    auto made = spdlog::default_logger()->clone(std::string(kFileOpsLogTarget));
    spdlog::initialize_logger(made);
    return made;
  }();
  return logger;
}

}  // namespace

void warn_file_ops(std::string_view message) { file_ops_logger()->warn("{}", message); }

}  // namespace zyq::updates
