#include "app/startup.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <utility>

#include "app/auto_update_check.h"
#include "bundles/bundle_target.h"
#include "bundles/install_recovery.h"

namespace zyq::app {
namespace {

// A bundle install that a killed program left half done is repaired before
// any command can start another, in the folder those installs write into.
void recover_bundle_installs(const AppConfig& settings) {
  const std::string profile = bundles::bundle_target_dir(settings);
  if (profile.empty()) return;
  const std::vector<std::string> actions = bundles::recover_interrupted_installs(profile);
  for (const std::string& action : actions) spdlog::warn("[half-installed] {}", action);
  if (actions.empty()) return;
  std::fprintf(stderr, "[half-installed] 检测到 %zu 条恢复动作，详见日志\n", actions.size());
  std::fflush(stderr);
}

}  // namespace

Services::Services(AppConfig settings, catalog::Endpoints endpoints, EventSink& events,
                   platform::FileDialogs& dialogs, MainThreadPoster post)
    : state(make_app_state(std::move(settings))),
      tasks(std::move(post)),
      context{*state, events, dialogs, tasks, catalog, server} {
  catalog.setup.endpoints = std::move(endpoints);
}

std::expected<std::unique_ptr<Services>, std::string> start_services(EventSink& events,
                                                                    platform::FileDialogs& dialogs,
                                                                    MainThreadPoster post) {
  auto endpoints = catalog::endpoints_from_environment();
  if (!endpoints) return std::unexpected(endpoints.error());
  auto services = std::make_unique<Services>(load_app_config(), std::move(*endpoints), events, dialogs, std::move(post));
  recover_bundle_installs(services->state->config.copy());
  return services;
}

void on_event_loop_ready(Services& services) {
  const AppConfig settings = services.state->config.copy();
  if (settings.auto_check_updates) start_auto_update_check(services.context, settings.proxy_base_url);
}

}  // namespace zyq::app
