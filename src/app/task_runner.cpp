/*
 * Runs each task body on its own detached thread, turns anything it throws into an error reply,
 * and posts the reply through the poster. A running count in a block the threads co-own lets
 * wait_idle block until every body has finished.
 */
#include "app/task_runner.h"

#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace zyq::app {

namespace {

CommandReply run_guarded(TaskBody& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("task failed: ") + e.what());
  } catch (...) {
    return std::unexpected(std::string("task failed"));
  }
}

}  // namespace

TaskRunner::TaskRunner(MainThreadPoster post)
    : post_(std::move(post)), shared_(std::make_shared<Shared>()) {}

void TaskRunner::run(TaskBody body, ReplyFn reply) {
  {
    std::lock_guard lock(shared_->mutex);
    // Counted before the thread exists, so wait_idle cannot see zero while a task is being
    // launched.
    ++shared_->running;
  }
  // The reply travels in a shared cell so that it is still here to answer
  // with when the thread cannot be started.
  auto cell = std::make_shared<ReplyFn>(std::move(reply));
  auto finish = [post = post_, shared = shared_](std::shared_ptr<ReplyFn> to, CommandReply result) {
    // Posted before the count drops, so when wait_idle returns every reply is already queued.
    post([to = std::move(to), result = std::move(result)]() mutable { (*to)(std::move(result)); });
    std::lock_guard lock(shared->mutex);
    if (--shared->running == 0) shared->idle.notify_all();
  };
  try {
    std::thread([body = std::move(body), cell, finish]() mutable {
      CommandReply result = run_guarded(body);
      finish(std::move(cell), std::move(result));
    }).detach();
  } catch (const std::system_error& e) {
    // The thread never started, so the body never ran. The reply still goes out once, and the
    // count is released.
    finish(std::move(cell), std::unexpected(std::string("could not start task: ") + e.what()));
  }
}

void TaskRunner::wait_idle() {
  std::unique_lock lock(shared_->mutex);
  shared_->idle.wait(lock, [&] { return shared_->running == 0; });
}

}  // namespace zyq::app
