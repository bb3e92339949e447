// invoke-command COMMAND 'JSON-ARGS' [COMMAND 'JSON-ARGS']...
//
// Runs commands one after the other through the real dispatcher, in one
// process with one AppState and without a window, after the program's
// window-less start-up (the repair of interrupted bundle installs
// included), with the settings of the current user ($HOME) and the
// catalog's addresses as the program takes them from the environment
// (ZYQ_API_BASE and its siblings). The last command's
// arguments may be left out ({}). Each reply goes to stdout as one line of
// JSON (an error reply as a JSON string) before the next command starts;
// every event goes to stderr as one JSON line {"event": NAME, "payload":
// PAYLOAD}. Exit status 0 when every reply is a value, 1 when any is an
// error, 2 for a bad invocation (then nothing runs).
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "app/startup.h"
#include "folder_tools/later_removal.h"
#include "json/writer.h"
#include "model/event_sink.h"
#include "platform/child_groups.h"
#include "platform/file_dialog.h"

namespace {

using zyq::app::CommandReply;

class StderrEvents final : public zyq::EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "{\"event\":%s,\"payload\":%s}\n", zyq::json::quoted_text(event).c_str(),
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

// The main thread's queue: task replies wait here until the main thread
// takes them, as they wait for the event loop in the program.
class MainQueue {
 public:
  zyq::app::MainThreadPoster poster() {
    return [this](zyq::app::MainThreadFn fn) {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(fn));
      ready_.notify_one();
    };
  }

  void run_one() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty(); });
    zyq::app::MainThreadFn fn = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    fn();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<zyq::app::MainThreadFn> queue_;
};

struct Call {
  std::string name;
  nlohmann::json args;
};

[[noreturn]] void finish(int status) {
  // What the last call removes after its reply is gone before we are.
  zyq::folder_tools::wait_for_removals();
  zyq::platform::end_child_groups();
  std::fflush(nullptr);
  std::_Exit(status);  // task threads may still run
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: invoke-command COMMAND 'JSON-ARGS' [COMMAND 'JSON-ARGS']...\n");
    return 2;
  }
  std::vector<Call> calls;
  for (int i = 1; i < argc; i += 2) {
    Call call{argv[i], nlohmann::json::object()};
    if (i + 1 < argc) {
      call.args = nlohmann::json::parse(argv[i + 1], nullptr, false);
      if (call.args.is_discarded()) {
        std::fprintf(stderr, "invoke-command: the arguments of %s are not JSON\n", argv[i]);
        return 2;
      }
    }
    calls.push_back(std::move(call));
  }

  StderrEvents events;
  NoDialogs dialogs;
  MainQueue main;
  zyq::diagnostics::init_logging();
  auto services = zyq::app::start_services(events, dialogs, main.poster());
  if (!services) {
    std::fprintf(stderr, "invoke-command: %s\n", services.error().c_str());
    return 2;
  }

  int status = 0;
  for (Call& call : calls) {
    std::optional<CommandReply> reply;
    auto keep = [&](CommandReply r) { reply = std::move(r); };
    zyq::app::dispatch_command((*services)->context, {std::move(call.name), std::move(call.args), keep});
    while (!reply) main.run_one();
    if (*reply) {
      std::printf("%s\n", reply->value().c_str());
    } else {
      std::printf("%s\n", zyq::json::quoted_text(reply->error()).c_str());
      status = 1;
    }
    std::fflush(stdout);
  }
  finish(status);
}
