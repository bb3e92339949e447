/*
 * Forwards bundle warnings and notices to the shared logger under kBundleLogTarget, at Warn and
 * Info level respectively.
 */
#include "bundles/bundle_log.h"

#include "updates/file_ops_log.h"

namespace zyq::bundles {

void warn_bundle(std::string_view message) {
  updates::log_under(kBundleLogTarget, updates::LogLevel::Warn, message);
}

void inform_bundle(std::string_view message) {
  updates::log_under(kBundleLogTarget, updates::LogLevel::Info, message);
}

}  // namespace zyq::bundles
