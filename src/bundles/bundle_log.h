// The bundle records of the logger, under their own target.
#pragma once

#include <string_view>

namespace zyq::bundles {

inline constexpr std::string_view kBundleLogTarget = "zyq_plugin_updater::bundle";

// One record under kBundleLogTarget; the default filter hides both kinds.
void warn_bundle(std::string_view message);
void inform_bundle(std::string_view message);

}  // namespace zyq::bundles
