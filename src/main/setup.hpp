#pragma once
// The set-up step: opens the splash window, makes the run's shared state and token, and starts
// the backend start-up thread. Runs once on the main thread before the event loop.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "backend/launch.hpp"
#include "backend/settings.hpp"
#include "config/config_store.hpp"
#include "platform/window.hpp"
#include "shell/common/application.hpp"

namespace corvane {

struct SetupOptions {
  BackendSettings backend;
  ConfigPlaces config = system_config_places();
  // Starts the backend start-up thread; the default detaches a std::thread.
  std::function<void(std::function<void()>)> start_thread;
};

std::expected<void, std::string> run_setup(Application& app, const SetupOptions& options = {});

}  // namespace corvane
