// invoke-command COMMAND ['JSON-ARGS']
//
// Runs one command through the real dispatcher, without a window, with the
// settings of the current user ($HOME) and the catalog's addresses as the
// program takes them from the environment (ZYQ_API_BASE and its siblings).
// The reply goes to stdout as JSON (an
// error reply as a JSON string); every event goes to stderr as one JSON line
// {"event": NAME, "payload": PAYLOAD}. Exit status 0 for a reply, 1 for an
// error reply, 2 for a bad invocation.
#include <glib.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "catalog/endpoints.h"
#include "catalog/refresh_catalog.h"
#include "model/app_config.h"
#include "model/event_sink.h"
#include "platform/file_dialog.h"
#include "shell/app_state.h"
#include "shell/command_context.h"
#include "shell/dispatcher.h"
#include "shell/json_text.h"
#include "shell/logging.h"
#include "shell/main_thread.h"
#include "shell/task_runner.h"

namespace {

class StderrEvents final : public zyq::EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "{\"event\":%s,\"payload\":%s}\n", zyq::shell::json_string(event).c_str(),
                 payload_json.empty() ? "null" : payload_json.c_str());
    std::fflush(stderr);
  }

 private:
  std::mutex mutex_;
};

class NoDialogs final : public zyq::platform::FileDialogs {
 public:
  zyq::platform::FileDialogAnswer choose(const zyq::platform::FileDialogRequest&) override {
    return std::unexpected(std::string("file dialogs need the program's window"));
  }
};

[[noreturn]] void finish(int status) {
  std::fflush(nullptr);
  std::_Exit(status);  // task threads may still run
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: invoke-command COMMAND ['JSON-ARGS']\n");
    return 2;
  }
  nlohmann::json args = nlohmann::json::object();
  if (argc == 3) {
    args = nlohmann::json::parse(argv[2], nullptr, false);
    if (args.is_discarded()) {
      std::fprintf(stderr, "invoke-command: the arguments are not JSON\n");
      return 2;
    }
  }

  auto endpoints = zyq::catalog::endpoints_from_environment();
  if (!endpoints) {
    std::fprintf(stderr, "invoke-command: %s\n", endpoints.error().c_str());
    return 2;
  }

  zyq::shell::init_logging();
  auto state = zyq::shell::make_app_state(zyq::load_app_config());
  StderrEvents events;
  NoDialogs dialogs;
  zyq::shell::TaskRunner tasks(zyq::shell::post_to_main_thread);
  zyq::catalog::CatalogService catalog;
  catalog.setup.endpoints = std::move(*endpoints);
  zyq::shell::CommandContext context{*state, events, dialogs, tasks, catalog};

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::optional<zyq::shell::CommandReply> reply;
  zyq::shell::dispatch_command(context, {argv[1], std::move(args), [&](zyq::shell::CommandReply r) {
                                           reply = std::move(r);
                                           g_main_loop_quit(loop);
                                         }});
  if (!reply) g_main_loop_run(loop);

  if (*reply) {
    std::printf("%s\n", reply->value().c_str());
    finish(0);
  }
  std::printf("%s\n", zyq::shell::json_string(reply->error()).c_str());
  finish(1);
}
