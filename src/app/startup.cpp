#include "app/startup.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

#include "app/auto_update_check.h"
#include "bundles/bundle_target.h"
#include "bundles/install_recovery.h"
#include "diagnostics/log.h"
#include "inventory/scan_places.h"
#include "model/validate_directory.h"
#include "platform/file_lock.h"
#include "platform/known_folders.h"
#include "updates/interrupted_work.h"
#include "updates/settings_record_sources.h"

namespace zyq::app {
namespace {

// A bundle install that a killed program left half done is repaired before
// any command can start another, in the folder those installs write into.
void recover_bundle_installs(const AppConfig& settings) {
  const std::string profile = bundles::bundle_target_dir(settings);
  if (profile.empty()) return;
  const std::vector<std::string> actions = bundles::recover_interrupted_installs(profile);
  for (const std::string& action : actions) diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Warn,
      fmt::format("[half-installed] {}", action));
  if (actions.empty()) return;
  std::fprintf(stderr, "[half-installed] 检测到 %zu 条恢复动作，详见日志\n", actions.size());
  std::fflush(stderr);
}

// What a killed run left wherever a command of ours may have written (a
// half-done replace, an unfinished backup, an update's download, an npm
// run's undo copy) is finished or put back before any command can see it:
// in every place the scan reaches and every install target, the bundle
// target among them. The things kept aside rather than removed, for the
// user.
std::vector<npm_runs::KeptUndoCopy> clean_up_interrupted_work(const AppConfig& settings, const net::Endpoints& endpoints) {
  std::vector<std::filesystem::path> folders;
  for (const std::string& place : inventory::plugin_places(settings)) {
    if (!place.empty() && !is_relative_folder_path(place)) folders.emplace_back(place);
  }
  // A bundle that recorded itself as installed keeps its npm runs.
  auto kept_aside = updates::clean_up_interrupted_work(folders, updates::record_sources(settings, endpoints),
                                                      bundles::install_run_committed);
  // Last, so the locks the clean-up itself took are gone already.
  platform::remove_unheld_lock_files();
  return kept_aside;
}

}  // namespace

Services::Services(AppConfig settings, net::Endpoints endpoints, EventSink& page_events,
                   platform::FileDialogs& dialogs, MainThreadPoster post)
    : state(make_app_state(std::move(settings))),
      events(page_events, *state),
      tasks(std::move(post)),
      context{*state, this->events, dialogs, tasks, catalog, server} {
  catalog.setup.endpoints = std::move(endpoints);
}

std::expected<std::unique_ptr<Services>, std::string> start_services(EventSink& events,
                                                                    platform::FileDialogs& dialogs,
                                                                    MainThreadPoster post) {
  auto endpoints = net::endpoints_from_environment();
  if (!endpoints) return std::unexpected(endpoints.error());
  auto services = std::make_unique<Services>(load_app_config(), std::move(*endpoints), events, dialogs, std::move(post));
  const AppConfig settings = services->state->config.copy();
  services->state->kept_undo_copies.replace(clean_up_interrupted_work(settings, services->catalog.setup.endpoints));
  recover_bundle_installs(settings);
  return services;
}

void on_event_loop_ready(Services& services) {
  const AppConfig settings = services.state->config.copy();
  if (settings.auto_check_updates) start_auto_update_check(services.context, settings.proxy_base_url);
}

}  // namespace zyq::app
