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

#include "app/dispatcher.h"
#include "app/main_queue.h"
#include "app/startup.h"
#include "platform/file_dialog.h"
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
  explicit CommandFixture(AppConfig config = AppConfig{})
      : services(std::move(config), closed_endpoints(), events, dialogs, main.poster()) {}

  // A port nobody listens on: a catalog load fails at once.
  static net::Endpoints closed_endpoints() {
    const std::string closed = "http://127.0.0.1:9";
    return net::Endpoints{.api_base = closed,
                              .catalog_pages_url = closed + "/api/plugins",
                              .npm_registries = {closed},
                              .downloads_base = closed,
                              .community_base = closed,
                              .github_api_base = closed};
  }

  // Dispatches one call and runs the main loop until it is answered.
  app::CommandReply call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    std::optional<app::CommandReply> reply;
    int replies = 0;
    app::dispatch_command(context, {name, std::move(args), [&](app::CommandReply r) {
                                      reply = std::move(r);
                                      ++replies;
                                    }});
    tasks.wait_idle();
    main.run_all();
    EXPECT_EQ(replies, 1) << name;
    return reply.value_or(std::unexpected(std::string("no reply")));
  }

  TempHome home;
  RecordingEventSink events;
  FakeFileDialogs dialogs;
  MainQueue main;
  app::Services services;
  std::unique_ptr<app::AppState>& state = services.state;
  app::TaskRunner& tasks = services.tasks;
  catalog::CatalogService& catalog = services.catalog;
  app::CommandContext& context = services.context;
};

}  // namespace zyq::test
