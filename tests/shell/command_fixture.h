// A dispatcher with its real state, task runner and catalog, fake dialogs
// and a recording event sink, in a temporary home. The catalog's addresses
// point at a closed loopback port until a test points them elsewhere.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog/refresh_catalog.h"
#include "platform/file_dialog.h"
#include "shell/app_state.h"
#include "shell/command_context.h"
#include "shell/dispatcher.h"
#include "shell/main_queue.h"
#include "shell/task_runner.h"
#include "support/recording_event_sink.h"
#include "support/temp_home.h"

namespace zyq::test {

class FakeFileDialogs final : public platform::FileDialogs {
 public:
  platform::FileDialogAnswer choose(const platform::FileDialogRequest& request) override {
    std::lock_guard lock(mutex_);
    requests.push_back(request);
    if (throws) throw std::runtime_error("dialog crashed");
    return answer;
  }

  platform::FileDialogAnswer answer = std::optional<std::string>();
  bool throws = false;
  std::vector<platform::FileDialogRequest> requests;

 private:
  std::mutex mutex_;
};

struct CommandFixture {
  explicit CommandFixture(AppConfig config = AppConfig{}) : state(shell::make_app_state(std::move(config))) {
    const std::string closed = "http://127.0.0.1:9";
    catalog.setup.endpoints = catalog::Endpoints{.catalog_pages_url = closed + "/api/plugins",
                                                 .npm_registries = {closed},
                                                 .downloads_base = closed,
                                                 .community_base = closed};
  }

  // Dispatches one call and runs the main loop until it is answered.
  shell::CommandReply call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    std::optional<shell::CommandReply> reply;
    int replies = 0;
    shell::dispatch_command(context, {name, std::move(args), [&](shell::CommandReply r) {
                                        reply = std::move(r);
                                        ++replies;
                                      }});
    tasks.wait_idle();
    main.run_all();
    EXPECT_EQ(replies, 1) << name;
    return reply.value_or(std::unexpected(std::string("no reply")));
  }

  TempHome home;
  std::unique_ptr<shell::AppState> state;
  RecordingEventSink events;
  FakeFileDialogs dialogs;
  MainQueue main;
  shell::TaskRunner tasks{main.poster()};
  catalog::CatalogService catalog;
  shell::CommandContext context{*state, events, dialogs, tasks, catalog};
};

}  // namespace zyq::test
