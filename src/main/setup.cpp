/*
 * Prepares a run before the event loop. It opens the splash, finds the main window, and stores a
 * fresh backend slot and a new security token in the application's shared state. It then starts a
 * thread that runs the backend start-up and afterwards watches the server. The first step that
 * fails returns its message, and any state set before that step stays in place.
 */
#include "main/setup.hpp"

#include <system_error>
#include <thread>

#include "backend/startup.hpp"
#include "main/security_token.hpp"

namespace corvane {

std::expected<void, std::string> run_setup(Application& app, const SetupOptions& options) {
  auto splash = app.open_window(splash_window_spec());
  if (!splash) return std::unexpected(splash.error());

  WindowHandle main = app.find_window(main_label);
  if (!main) return std::unexpected(std::string("window main not found"));

  auto slot = std::make_shared<BackendProcess>();
  app.state().backend = slot;

  auto token = generate_security_token();
  if (!token) return std::unexpected(token.error());
  app.state().security_token = *token;
  app.state().has_security_token = true;

  StartupParameters parameters{*splash, main, {}, *token, {}, slot};
  parameters.language = load_config(options.config).language;
  parameters.network_mode = load_config(options.config).network_mode;

  // After the hand-over the same thread stays to watch the server.
  auto work = [parameters = std::move(parameters), settings = options.backend]() mutable {
    // These are copied out first because parameters is moved into the start-up call, and the watch
    // still needs them after that call returns.
    const WindowHandle main = parameters.main;
    const BackendSlot slot = parameters.slot;
    const std::string language = parameters.language;
    run_backend_startup(std::move(parameters), settings);
    watch_server(*slot, *main, language);
  };
  try {
    if (options.start_thread) {
      options.start_thread(std::move(work));
    } else {
      std::thread(std::move(work)).detach();
    }
  } catch (const std::system_error&) {
    return std::unexpected(std::string("failed to spawn thread"));
  }
  return {};
}

}  // namespace corvane
