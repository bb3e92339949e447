// Start-up, as far as it needs no window: the logger (init_logging), then the
// catalog's addresses, the settings and AppState (start_services). The
// desktop host runs these before it builds its window; the headless driver
// runs them alone.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "app/app_state.h"
#include "app/command_context.h"
#include "app/kept_aside_events.h"
#include "app/task_runner.h"
#include "catalog/refresh_catalog.h"
#include "diagnostics/log.h"
#include "model/app_config.h"
#include "model/event_sink.h"
#include "net/endpoints.h"
#include "platform/file_dialog.h"
#include "runtime/server_memory.h"

namespace zyq::app {

// What the commands share for the life of the process. Never destroyed while
// a task may still run: tasks keep using it on their own threads.
struct Services {
  Services(AppConfig settings, net::Endpoints endpoints, EventSink& events, platform::FileDialogs& dialogs,
           MainThreadPoster post);

  std::unique_ptr<AppState> state;
  // The commands' events, through which what they keep aside joins `state`.
  KeptAsideEvents events;
  catalog::CatalogService catalog;
  runtime::ServerMemory server;
  TaskRunner tasks;
  CommandContext context;
};

// Takes the catalog's addresses from the environment (ZYQ_API_BASE and its
// siblings), loads the settings file (the defaults on any failure) and builds
// AppState, then repairs the bundle installs a killed program left
// unfinished. Fails only on an unsafe address override,
// so that a bad override never quietly falls back to the real hosts.
std::expected<std::unique_ptr<Services>, std::string> start_services(EventSink& events,
                                                                    platform::FileDialogs& dialogs,
                                                                    MainThreadPoster post);

// The event loop is ready, which it reports once per process: when the
// settings ask for it, the background update check starts. The setting is
// read here alone; turning it on later starts nothing.
void on_event_loop_ready(Services& services);

}  // namespace zyq::app
