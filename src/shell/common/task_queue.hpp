#pragma once
// Requests from any thread, run on the toolkit's main thread one after another in the order
// they were made. The backend wakes its loop when `post` says so and calls `run_pending` there.
#include <deque>
#include <functional>
#include <mutex>

namespace corvane::shell {

class TaskQueue {
 public:
  // Queues `task`; true when the loop must be woken (nothing was waiting to run).
  bool post(std::function<void()> task);
  // Runs every task queued, those queued meanwhile included. Main thread only.
  void run_pending();

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool wake_pending_ = false;
};

}  // namespace corvane::shell
