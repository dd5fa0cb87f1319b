#pragma once
// Waiting on a condition with a generous ceiling, instead of sleeping for a fixed time.
#include <chrono>
#include <functional>
#include <thread>

namespace corvane::testing {

inline bool wait_for(const std::function<bool()>& condition,
                     std::chrono::milliseconds ceiling = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + ceiling;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace corvane::testing
