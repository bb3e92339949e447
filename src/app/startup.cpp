#include "app/startup.h"

#include <utility>

#include "app/auto_update_check.h"

namespace zyq::app {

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
  return std::make_unique<Services>(load_app_config(), std::move(*endpoints), events, dialogs, std::move(post));
}

void on_event_loop_ready(Services& services) {
  const AppConfig settings = services.state->config.copy();
  if (settings.auto_check_updates) start_auto_update_check(services.context, settings.proxy_base_url);
}

}  // namespace zyq::app
