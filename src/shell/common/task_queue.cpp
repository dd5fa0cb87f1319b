/*
 * Tasks from any thread wait in a deque guarded by a mutex. wake_pending_ keeps the wake-ups to
 * one per batch, so post reports true only for the first task after the queue ran dry.
 */
#include "shell/common/task_queue.hpp"

#include <utility>

namespace corvane::shell {

bool TaskQueue::post(std::function<void()> task) {
  std::lock_guard guard(mutex_);
  tasks_.push_back(std::move(task));
  return !std::exchange(wake_pending_, true);
}

void TaskQueue::run_pending() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard guard(mutex_);
      if (tasks_.empty()) {
        // The flag is cleared only under the lock and with the queue empty, so a task posted
        // during the drain runs without a new wake.
        wake_pending_ = false;
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // The task runs outside the lock, so it may post further tasks without deadlocking.
    task();
  }
}

}  // namespace corvane::shell
