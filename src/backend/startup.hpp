#pragma once
// The backend start-up thread: verify, launch, wait for /health, hand the main window over.
#include <expected>
#include <string>

#include "backend/launch.hpp"
#include "backend/settings.hpp"
#include "platform/window.hpp"

namespace corvane {

struct StartupParameters {
  WindowHandle splash;
  WindowHandle main;
  std::string language;
  std::string token;
  std::string network_mode;
  BackendSlot slot;
};

// Polls /health until it answers 200, reporting each attempt on the splash page. The error is
// the time-out text.
std::expected<void, std::string> wait_for_backend(Window& splash,
                                                  const BackendSettings& settings = {});

// The whole sequence, run once on its own thread. Every outcome shows on the splash page.
void run_backend_startup(StartupParameters parameters, const BackendSettings& settings = {});

}  // namespace corvane
