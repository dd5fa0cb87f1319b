/*
 * Adds the task to a process-wide queue and schedules an idle callback only when post returns
 * true. That callback runs every pending task on GLib's main loop, then removes itself.
 */
#include "shell/gtk/main_thread.hpp"

#include <glib.h>

#include "shell/common/task_queue.hpp"

namespace corvane::shell::gtk {
namespace {

TaskQueue& queue() {
  static TaskQueue tasks;
  return tasks;
}

}  // namespace

void post_to_main(std::function<void()> task) {
  if (!queue().post(std::move(task))) return;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer) -> gboolean {
        queue().run_pending();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

}  // namespace corvane::shell::gtk
