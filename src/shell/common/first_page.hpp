#pragma once
// A window's first page, the same for every backend: whether it has loaded, a wait for it from
// another thread, and the scripts held back until it has (run earlier, they would act on the
// empty document the page then replaces).
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace corvane::shell {

class FirstPage {
 public:
  // Any thread: blocks until the page has loaded or the window has closed, or `limit` passed.
  void wait(std::chrono::milliseconds limit);
  // Keeps `script` for later and says so when the page has not loaded yet.
  bool hold(const std::string& script);
  // The page has loaded, or the window closed: wakes the waiters and hands back the scripts
  // held so far, to run now (none when the window closed).
  std::vector<std::string> arrived(bool window_closed);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool loaded_ = false;
  bool closed_ = false;
  std::vector<std::string> held_;
};

}  // namespace corvane::shell
