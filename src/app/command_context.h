// What a command may take from its call besides its arguments.
#pragma once

#include "model/event_sink.h"
#include "platform/file_dialog.h"

namespace zyq::catalog {
struct CatalogService;
}

namespace zyq::runtime {
class ServerMemory;
}

namespace zyq::app {

struct AppState;
class TaskRunner;

// Lives as long as the program; asynchronous bodies keep using it on their
// own threads.
struct CommandContext {
  AppState& state;
  EventSink& events;              // the application handle: events to the page
  platform::FileDialogs& dialogs;  // the calling window's dialogs
  TaskRunner& tasks;
  catalog::CatalogService& catalog;  // the process's one catalog, shared by every command
  runtime::ServerMemory& server;     // what the server commands remember between calls
};

}  // namespace zyq::app
