#include "shell/startup_hooks.h"

#include <spdlog/spdlog.h>

namespace zyq::shell {

// The bundle subsystem's recovery is wired here once it is part of the build;
// until then there is never anything to recover.
std::vector<std::string> recover_bundle_installs(const std::string& /*plugin_directory*/,
                                                 const std::filesystem::path& /*backup_dir*/) {
  return {};
}

// The self-update subsystem's background check is wired here once it is part
// of the build.
void start_auto_update_check(CommandContext& /*context*/, std::string /*proxy_base_url*/) {
  spdlog::debug("background self-update check is not part of this build");
}

}  // namespace zyq::shell
