// The page's calls that wait for their answers.
//
// A call is answered once, on the main thread, and only to the page that
// made it. A page that loads again, navigates, loses its web process or
// closes with its window takes its waiting calls with it: they are discarded
// at once, and their late answers go nowhere. Nothing here knows WebKit; the
// bridge hands in what talks to it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "app/command_reply.h"
#include "app/task_runner.h"

namespace zyq::shell {

// Where the answer of one call goes.
class CallAnswer {
 public:
  virtual ~CallAnswer() = default;
  // The envelope's JSON text, for the page that made the call.
  virtual void deliver(const std::string& envelope) = 0;
  // The page that made the call is gone; its answer will never be delivered.
  virtual void discard() = 0;
};

class PageCalls : public std::enable_shared_from_this<PageCalls> {
 public:
  // Create it on the thread that runs the main loop; `post` hands work to it.
  static std::shared_ptr<PageCalls> create(app::MainThreadPoster post);

  // Main thread: a call of the current page. The returned function may be
  // called or dropped on any thread; its first call answers, a later one is
  // ignored, and dropping it uncalled answers "no reply".
  app::ReplyFn open(std::unique_ptr<CallAnswer> answer);

  // Main thread: the page that made the waiting calls is gone.
  void page_gone();

  // Main thread: how many calls wait for their answers.
  std::size_t waiting() const { return waiting_.size(); }

  // Any thread: answers call `id` on the main thread, unless it is settled.
  void answer(std::uint64_t id, app::CommandReply reply);

 private:
  explicit PageCalls(app::MainThreadPoster post);
  void settle(std::uint64_t id, const app::CommandReply& reply);

  app::MainThreadPoster post_;
  std::thread::id main_thread_;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::unique_ptr<CallAnswer>> waiting_;
};

}  // namespace zyq::shell
