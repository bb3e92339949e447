/*
 * Turns plan entries into results, one per entry in the same order, keeping name and status and
 * leaving detail empty.
 */
#include "bundles/install_plan.h"

namespace zyq::bundles {

std::vector<BundlePluginResult> bundle_plugin_results(const std::vector<BundlePlanEntry>& entries) {
  std::vector<BundlePluginResult> results;
  results.reserve(entries.size());
  for (const BundlePlanEntry& entry : entries) results.push_back({entry.name, entry.status, ""});
  return results;
}

}  // namespace zyq::bundles
