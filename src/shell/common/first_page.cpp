/*
 * Threads share the loaded and closed flags and the held scripts under one mutex. hold refuses
 * once the page has loaded, and arrived empties the held scripts and wakes every waiter.
 */
#include "shell/common/first_page.hpp"

#include <utility>

namespace corvane::shell {

void FirstPage::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit, [this] { return loaded_ || closed_; });
}

bool FirstPage::hold(const std::string& script) {
  std::lock_guard guard(mutex_);
  if (loaded_) return false;
  held_.push_back(script);
  return true;
}

std::vector<std::string> FirstPage::arrived(bool window_closed) {
  std::vector<std::string> scripts;
  {
    std::lock_guard guard(mutex_);
    // The flags only ever turn on, so a later call cannot undo a load or a close.
    loaded_ = loaded_ || !window_closed;
    closed_ = closed_ || window_closed;
    scripts = std::exchange(held_, {});
  }
  changed_.notify_all();
  if (window_closed) scripts.clear();
  return scripts;
}

}  // namespace corvane::shell
