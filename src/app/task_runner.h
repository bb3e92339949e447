// Runs the asynchronous commands, one thread per call.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "app/command_reply.h"

namespace zyq::app {

using MainThreadFn = std::move_only_function<void()>;

// Hands work to the thread that runs the event loop. Safe from any thread;
// the work never runs inside the call, also on that thread. The desktop host
// posts to GLib's main loop, tests and the headless driver to a queue.
using MainThreadPoster = std::function<void(MainThreadFn)>;

using TaskBody = std::move_only_function<CommandReply()>;

// Bodies block on I/O (downloads, npm, dialogs), so a small fixed pool would
// starve; each call gets its own thread instead. The reply always reaches
// the main thread through the poster, exactly once, also when the body throws
// or the thread cannot be started.
class TaskRunner {
 public:
  explicit TaskRunner(MainThreadPoster post);

  void run(TaskBody body, ReplyFn reply);

  // Blocks until every body has ended and its reply has been posted.
  void wait_idle();

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t running = 0;
  };

  MainThreadPoster post_;
  // Shared with the detached threads, which may outlive the runner when the
  // program ends while a task still runs.
  std::shared_ptr<Shared> shared_;
};

}  // namespace zyq::app
