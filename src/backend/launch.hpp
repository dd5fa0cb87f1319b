#pragma once
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "backend/settings.hpp"
#include "platform/process.hpp"

namespace corvane {

// The one running analysis server of this run, shared by the start-up thread (which stores it)
// and the close handler (which takes it out).
struct BackendProcess {
  std::mutex lock;
  std::optional<platform::ChildProcess> child;
  // The stop sequence has begun (main closed, the session ended): nothing starts after it.
  bool stopping = false;
  // The start-up thread has handed main over; closing the splash after that is part of it.
  bool handed_over = false;
};

using BackendSlot = std::shared_ptr<BackendProcess>;

inline bool handed_over(BackendProcess& slot) {
  std::lock_guard guard(slot.lock);
  return slot.handed_over;
}

inline constexpr const char* token_variable = "CORVANE_SECURITY_TOKEN";
inline constexpr const char* network_mode_variable = "CORVANE_NETWORK_MODE";

// Finds the server by the launch search and starts it with the token and the network mode in
// its environment. Does not wait for it. The error is the not-found text or the system's
// description of why the process could not be created.
std::expected<platform::ChildProcess, std::string> start_fastapi_server(
    const std::string& token, const std::string& network_mode,
    const BackendSettings& settings = {});

}  // namespace corvane
