#include "shell/main_thread.h"

#include <glib.h>

namespace zyq::shell {

void post_to_main_thread(app::MainThreadFn fn) {
  // An idle source rather than g_main_context_invoke: invoke runs the function
  // at once when the calling thread can acquire the context, which would put
  // replies on a worker thread before the loop runs.
  auto* heap = new app::MainThreadFn(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<app::MainThreadFn*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<app::MainThreadFn*>(data); });
}

}  // namespace zyq::shell
