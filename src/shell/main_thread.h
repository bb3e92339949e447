// Handing work to the thread that runs the GLib main loop.
#pragma once

#include <functional>

namespace zyq::shell {

using MainThreadFn = std::move_only_function<void()>;

// Queues `fn` to run on the main loop of the default main context. Safe from
// any thread; `fn` never runs inside this call, also on the main thread.
void post_to_main_thread(MainThreadFn fn);

// How a TaskRunner reaches the main thread; tests pass their own queue.
using MainThreadPoster = std::function<void(MainThreadFn)>;

}  // namespace zyq::shell
