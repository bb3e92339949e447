// self-update-driver MODE API_BASE PUBLIC_KEY_HEX
//
// Stands in for the program in the tests that replace it: runs one update
// path through the real dispatcher against a loopback maker's web API whose
// manifest is signed by the test key pair. Copies of this file are what gets
// replaced, never the build's own programs.
//   manual      the command self_update
//   background  the background check, then launch_auto_update with the file
//               it downloaded
// Events go to stdout as JSON lines {"event": NAME, "payload": PAYLOAD}. On
// success this process becomes the release; otherwise it prints the failing
// reply as "reply: TEXT" and exits with 1 (2 for a bad invocation).
#include <nlohmann/json.hpp>

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatcher.h"
#include "app/main_queue.h"
#include "app/startup.h"
#include "model/event_sink.h"
#include "platform/file_dialog.h"
#include "support/verifying_key_hex.h"

namespace {

class StdoutEvents final : public zyq::EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    std::printf("{\"event\":\"%.*s\",\"payload\":%s}\n", static_cast<int>(event.size()), event.data(),
                payload_json.c_str());
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

class NoDialogs final : public zyq::platform::FileDialogs {
 public:
  zyq::platform::FileDialogAnswer choose(const zyq::platform::FileDialogRequest&) override {
    return std::unexpected(std::string("no dialogs here"));
  }
};

int fail(const zyq::app::CommandReply& reply) {
  std::printf("reply: %s\n", reply ? reply->c_str() : reply.error().c_str());
  std::fflush(stdout);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string_view mode = argv[1];
  const auto key = zyq::test::verifying_key_from_hex(argv[3]);
  if (!key || (mode != "manual" && mode != "background")) return 2;

  StdoutEvents events;
  NoDialogs dialogs;
  zyq::test::MainQueue main;
  // Every other address stays empty, so nothing else is asked of any host.
  zyq::net::Endpoints endpoints;
  endpoints.api_base = argv[2];
  zyq::app::Services services(zyq::AppConfig{}, endpoints, events, dialogs, main.poster());
  services.catalog.setup.verifier.key = *key;

  auto call = [&](std::string name, nlohmann::json args) {
    std::optional<zyq::app::CommandReply> reply;
    zyq::app::dispatch_command(services.context,
                               {std::move(name), std::move(args), [&](zyq::app::CommandReply r) { reply = std::move(r); }});
    services.tasks.wait_idle();
    main.run_all();
    return reply.value_or(std::unexpected(std::string("no reply")));
  };

  if (mode == "manual") return fail(call("self_update", nlohmann::json::object()));

  zyq::app::on_event_loop_ready(services);
  services.tasks.wait_idle();
  main.run_all();
  const std::optional<std::string> downloaded = services.state->auto_update.copy().temp_path;
  if (!downloaded) return fail(std::unexpected(std::string("nothing was downloaded")));
  return fail(call("launch_auto_update", {{"tempPath", *downloaded}}));
}
