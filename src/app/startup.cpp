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
#include "settling/stopped_runs.h"
#include "updates/settings_record_sources.h"

namespace zyq::app {
namespace {

// What a killed run left wherever a command of ours may have written (a
// half-done replace, an unfinished backup, an update's download, an npm
// run's undo copy, a bundle install's journal) is finished or put back
// before any command can see it: in every place the scan reaches and every
// install target, the bundle target among them. What was kept aside rather
// than removed goes to the page; the rest to the log.
std::vector<settling::KeptUndoCopy> settle_stopped_runs(const AppConfig& settings, const net::Endpoints& endpoints) {
  std::vector<std::filesystem::path> places;
  for (const std::string& place : inventory::plugin_places(settings)) {
    if (!place.empty() && !is_relative_folder_path(place)) places.emplace_back(place);
  }
  // The bundle target is a place of its own: it may hold no package.json
  // yet, and the settings may name it with blanks around it.
  if (const std::string target = bundles::bundle_target_dir(settings); !target.empty()) places.emplace_back(target);
  // A bundle that recorded itself as installed keeps its npm runs; one
  // whose journal shows it unfinished is put back from its own records.
  settling::Settled settled = settling::settle_stopped_runs(
      places, updates::record_sources(settings, endpoints),
      {.kept = bundles::install_run_committed, .finish_journals = bundles::recover_interrupted_installs});
  // Last, so the locks the settling itself took are gone already.
  platform::remove_unheld_lock_files();
  for (const std::string& step : settled.steps) {
    diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Warn, fmt::format("[half-installed] {}", step));
  }
  if (!settled.steps.empty()) {
    std::fprintf(stderr, "[half-installed] 检测到 %zu 条恢复动作，详见日志\n", settled.steps.size());
    std::fflush(stderr);
  }
  return std::move(settled.kept_aside);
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
  services->state->kept_undo_copies.replace(settle_stopped_runs(settings, services->catalog.setup.endpoints));
  return services;
}

void on_event_loop_ready(Services& services) {
  const AppConfig settings = services.state->config.copy();
  if (settings.auto_check_updates) start_auto_update_check(services.context, settings.proxy_base_url);
}

}  // namespace zyq::app
