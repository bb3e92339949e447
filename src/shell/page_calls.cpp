#include "shell/page_calls.h"

#include <utility>

#include "shell/reply_envelope.h"

namespace zyq::shell {

namespace {

// Travels inside the reply function; answers "no reply" when the function is
// dropped uncalled, wherever that happens.
struct Ticket {
  Ticket(std::shared_ptr<PageCalls> owner, std::uint64_t call) : calls(std::move(owner)), id(call) {}
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;
  ~Ticket() {
    if (!used) calls->answer(id, std::unexpected(std::string("no reply")));
  }

  std::shared_ptr<PageCalls> calls;
  std::uint64_t id;
  bool used = false;
};

}  // namespace

std::shared_ptr<PageCalls> PageCalls::create(app::MainThreadPoster post) {
  return std::shared_ptr<PageCalls>(new PageCalls(std::move(post)));
}

PageCalls::PageCalls(app::MainThreadPoster post)
    : post_(std::move(post)), main_thread_(std::this_thread::get_id()) {}

app::ReplyFn PageCalls::open(std::unique_ptr<CallAnswer> answer) {
  const std::uint64_t id = ++next_id_;
  waiting_.emplace(id, std::move(answer));
  return [ticket = std::make_unique<Ticket>(shared_from_this(), id)](app::CommandReply reply) mutable {
    if (std::exchange(ticket->used, true)) return;
    ticket->calls->answer(ticket->id, std::move(reply));
  };
}

void PageCalls::page_gone() {
  // Taken out first: a discard must not find itself still waiting.
  auto gone = std::exchange(waiting_, {});
  for (auto& [id, answer] : gone) answer->discard();
}

void PageCalls::answer(std::uint64_t id, app::CommandReply reply) {
  if (std::this_thread::get_id() == main_thread_) {
    settle(id, reply);
    return;
  }
  // Answers reach the page through WebKit, which is used from the main
  // thread only.
  post_([self = shared_from_this(), id, reply = std::move(reply)] { self->settle(id, reply); });
}

void PageCalls::settle(std::uint64_t id, const app::CommandReply& reply) {
  auto it = waiting_.find(id);
  if (it == waiting_.end()) return;  // answered already, or its page is gone
  std::unique_ptr<CallAnswer> answer = std::move(it->second);
  waiting_.erase(it);
  answer->deliver(reply_envelope(reply));
}

}  // namespace zyq::shell
