#include "bundles/bundle_target.h"

namespace zyq::bundles {

std::string bundle_target_dir(const AppConfig& settings) { return settings.plugin_directory; }
bool package_installed(const std::filesystem::path&, std::string_view) { return false; }
std::optional<std::string> installed_package_version(const std::filesystem::path&, std::string_view) {
  return std::nullopt;
}

}  // namespace zyq::bundles
