#pragma once
// One running instance per user. The first launch claims the instance and listens; a later
// launch finds the claim taken, asks the running instance to bring its window forward, and
// ends without touching anything of it.
//
// Linux: an advisory lock on a file in a private per-user folder (released by the kernel
// however the holder ends) and a local socket beside it, on which the holder listens. It needs
// no session bus, and a second login of the same user finds the same claim. Windows: a named
// mutex and a message-only window that the later launch finds and messages.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::platform {

// Called on the listener's own thread each time a later launch asks; `activation_token` is
// that launch's desktop start-up token (empty when it had none), so that the window manager
// lets the running instance take the focus.
using PresentRequest = std::function<void(const std::string& activation_token)>;

class InstanceClaim {
 public:
  InstanceClaim(const InstanceClaim&) = delete;
  InstanceClaim& operator=(const InstanceClaim&) = delete;
  ~InstanceClaim();  // releases the claim

  // Gives the claim up so that a new instance of the program can take it (a relaunch), and
  // takes it back when that new instance could not be started.
  void release();
  std::expected<void, std::string> reclaim();

  struct State;
  explicit InstanceClaim(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

struct InstanceLaunch {
  enum class Outcome {
    claimed,       // this process is the user's instance: `claim` is set
    another_runs,  // another instance runs and has been asked to come forward
    unavailable,   // no claim could be made or checked; `detail` says why
  };
  Outcome outcome = Outcome::unavailable;
  std::unique_ptr<InstanceClaim> claim;
  std::string detail;  // another_runs: whether it answered; unavailable: the error
};

// Claims the instance in `folder` (created private to the user when missing) or, when another
// process holds it, asks that one to present its window, waiting at most `answer_limit`.
InstanceLaunch claim_single_instance(const std::filesystem::path& folder,
                                     const std::string& activation_token, PresentRequest on_present,
                                     std::chrono::milliseconds answer_limit);

// Where this user's claim lives: a folder under the per-session runtime folder where the
// system provides one, else `fallback` (the per-user configuration folder).
std::filesystem::path instance_folder(const std::filesystem::path& fallback);

// The start-up token the desktop gave this launch, if any.
std::string launch_activation_token();

// Whether a start-up token may be passed on to the toolkit: printable ASCII without spaces, at
// most 256 characters. Any other is dropped (the request itself still counts).
inline bool plausible_activation_token(std::string_view token) {
  if (token.size() > 256) return false;
  for (const char c : token)
    if (c <= ' ' || c > '~') return false;
  return true;
}

}  // namespace corvane::platform
