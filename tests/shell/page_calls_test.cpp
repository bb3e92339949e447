#include "shell/page_calls.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/main_queue.h"

namespace zyq::shell {
namespace {

using app::CommandReply;
using app::ReplyFn;

// What reached one call's answer, and on which thread.
struct Outcome {
  std::vector<std::string> delivered;
  int discarded = 0;
  std::vector<std::thread::id> threads;
};

class RecordingAnswer final : public CallAnswer {
 public:
  explicit RecordingAnswer(Outcome& outcome) : outcome_(outcome) {}
  void deliver(const std::string& envelope) override {
    outcome_.delivered.push_back(envelope);
    outcome_.threads.push_back(std::this_thread::get_id());
  }
  void discard() override {
    ++outcome_.discarded;
    outcome_.threads.push_back(std::this_thread::get_id());
  }

 private:
  Outcome& outcome_;
};

struct PageCallsFixture {
  ReplyFn open(Outcome& outcome) { return calls->open(std::make_unique<RecordingAnswer>(outcome)); }

  test::MainQueue main;
  std::shared_ptr<PageCalls> calls = PageCalls::create(main.poster());
};

const std::string kValue = R"({"ok":true,"value":1})";
const std::string kNoReply = R"({"ok":false,"error":"no reply"})";

TEST(PageCalls, EachCallIsAnsweredOnceOnTheMainThread) {
  struct Case {
    const char* what;
    std::function<void(ReplyFn&)> settle;  // runs on a thread of its own when `elsewhere`
    bool elsewhere;
    std::vector<std::string> delivered;
  };
  const std::vector<Case> cases = {
      {"answered", [](ReplyFn& r) { r(CommandReply("1")); }, false, {kValue}},
      {"answered twice", [](ReplyFn& r) { r(CommandReply("1")); r(CommandReply("2")); }, false, {kValue}},
      {"dropped unanswered", [](ReplyFn& r) { ReplyFn gone = std::move(r); }, false, {kNoReply}},
      {"answered on a worker", [](ReplyFn& r) { r(CommandReply("1")); }, true, {kValue}},
      {"answered twice on a worker", [](ReplyFn& r) { r(CommandReply("1")); r(CommandReply("2")); }, true, {kValue}},
      {"dropped on a worker", [](ReplyFn& r) { ReplyFn gone = std::move(r); }, true, {kNoReply}},
  };
  for (const auto& c : cases) {
    PageCallsFixture page;
    Outcome outcome;
    ReplyFn reply = page.open(outcome);
    if (c.elsewhere) {
      std::thread([&] { c.settle(reply); }).join();
      EXPECT_TRUE(outcome.delivered.empty()) << c.what << ": nothing reaches the page off the main thread";
    } else {
      c.settle(reply);
    }
    page.main.run_all();
    { ReplyFn spent = std::move(reply); }  // a used function that goes adds nothing
    page.main.run_all();
    EXPECT_EQ(outcome.delivered, c.delivered) << c.what;
    EXPECT_EQ(outcome.discarded, 0) << c.what;
    EXPECT_EQ(outcome.threads, std::vector<std::thread::id>(1, std::this_thread::get_id())) << c.what;
    EXPECT_EQ(page.calls->waiting(), 0u) << c.what;
  }
}

TEST(PageCalls, CallsOfAPageThatWentAwayAreSettledWithoutAValue) {
  PageCallsFixture page;
  Outcome answered, early, late, dropped, next;
  ReplyFn first = page.open(answered);
  first(CommandReply("1"));
  ReplyFn waiting = page.open(early);
  ReplyFn on_worker = page.open(late);
  ReplyFn unanswered = page.open(dropped);
  EXPECT_EQ(page.calls->waiting(), 3u);

  page.calls->page_gone();  // the page loaded again while three calls ran
  EXPECT_EQ(page.calls->waiting(), 0u);
  ReplyFn fresh = page.open(next);  // a call of the new page

  waiting(CommandReply("2"));
  std::thread([&] { on_worker(CommandReply("3")); }).join();
  { ReplyFn gone = std::move(unanswered); }
  page.main.run_all();
  fresh(CommandReply("4"));

  EXPECT_EQ(answered.delivered, std::vector<std::string>{kValue});
  for (const Outcome* old : {&early, &late, &dropped}) {
    EXPECT_TRUE(old->delivered.empty());
    EXPECT_EQ(old->discarded, 1);
  }
  EXPECT_EQ(next.delivered, std::vector<std::string>{R"({"ok":true,"value":4})"});
  EXPECT_EQ(next.discarded, 0);
}

}  // namespace
}  // namespace zyq::shell
