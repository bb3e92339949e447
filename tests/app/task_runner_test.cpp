/*
 * Checks that TaskRunner runs each body off the calling thread and passes each reply to its
 * callback only when the main queue's posted work is run. The first test gives it one body that
 * returns a value, one that throws a std::runtime_error and one that throws an int. It waits for
 * the runner to go idle, then drains the queue. The second test makes two bodies block on each
 * other, so they can only finish if they run at the same time. In both tests wait_idle comes
 * before run_all, since a reply can only be posted once its body has ended.
 */
#include "app/task_runner.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/main_queue.h"

namespace zyq::app {
namespace {

using Queue = test::MainQueue;

TEST(TaskRunner, EveryCallIsAnsweredOnceThroughTheMainThread) {
  Queue queue;
  TaskRunner runner(queue.poster());
  std::vector<CommandReply> replies;
  const auto main_thread = std::this_thread::get_id();
  std::vector<std::thread::id> body_threads(3);

  runner.run([&] { body_threads[0] = std::this_thread::get_id(); return CommandReply("1"); },
             [&](CommandReply r) { replies.push_back(std::move(r)); });
  runner.run([&]() -> CommandReply { body_threads[1] = std::this_thread::get_id(); throw std::runtime_error("boom"); },
             [&](CommandReply r) { replies.push_back(std::move(r)); });
  runner.run([&]() -> CommandReply { body_threads[2] = std::this_thread::get_id(); throw 42; },
             [&](CommandReply r) { replies.push_back(std::move(r)); });
  runner.wait_idle();
  // wait_idle has returned, so every body has finished, yet no callback has run, because nothing
  // posted to the queue has been run yet.
  EXPECT_TRUE(replies.empty()) << "replies must wait for the main thread";

  // run_all returns how many posted items it ran: one reply per run call, so three here.
  EXPECT_EQ(queue.run_all(), 3u);
  ASSERT_EQ(replies.size(), 3u);
  for (auto id : body_threads) EXPECT_NE(id, main_thread);
  int ok = 0;
  for (const auto& reply : replies) {
    if (reply) {
      EXPECT_EQ(*reply, "1");
      ++ok;
    } else {
      // Either text is accepted for both failing calls, so the test does not tie the
      // runtime_error's message or the thrown int to one particular form.
      EXPECT_TRUE(reply.error() == "task failed: boom" || reply.error() == "task failed") << reply.error();
    }
  }
  EXPECT_EQ(ok, 1);
  // A second drain finds nothing, which shows that no reply was posted twice.
  EXPECT_EQ(queue.run_all(), 0u);
}

TEST(TaskRunner, CallsRunAtTheSameTime) {
  // Each body waits for the other: a runner that ran them one after the
  // other would never finish.
  Queue queue;
  TaskRunner runner(queue.poster());
  std::mutex mutex;
  std::condition_variable both;
  int arrived = 0;
  auto body = [&] {
    std::unique_lock lock(mutex);
    ++arrived;
    both.notify_all();
    // The predicate guards against spurious wakeups, and it lets the second arrival pass straight
    // through, because after its own increment it already sees arrived == 2.
    both.wait(lock, [&] { return arrived == 2; });
    return CommandReply("null");
  };
  int replies = 0;
  runner.run(body, [&](CommandReply) { ++replies; });
  runner.run(body, [&](CommandReply) { ++replies; });
  // If the runner ran the bodies one at a time, this call would hang rather than fail.
  runner.wait_idle();
  queue.run_all();
  EXPECT_EQ(replies, 2);
}

}  // namespace
}  // namespace zyq::app
