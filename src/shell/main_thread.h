// Handing work to the thread that runs the GLib main loop.
#pragma once

#include "app/task_runner.h"

namespace zyq::shell {

// Queues `fn` to run on the main loop of the default main context; the
// desktop host's MainThreadPoster.
void post_to_main_thread(app::MainThreadFn fn);

}  // namespace zyq::shell
