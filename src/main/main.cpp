// Corvane's desktop shell: loads the configuration, builds the menu, and runs the application
// whose set-up step starts the analysis server.
#include <chrono>
#include <memory>
#include <mutex>

#include "backend/server_address.hpp"
#include "backend/shutdown.hpp"
#include "backend/startup.hpp"
#include "commands/command_handler.hpp"
#include "config/config_store.hpp"
#include "main/setup.hpp"
#include "menu/menu_dispatch.hpp"
#include "menu/menu_model.hpp"
#include "platform/best_effort.hpp"
#include "platform/log.hpp"
#include "platform/single_instance.hpp"
#include "shell/shell.hpp"

using namespace corvane;

namespace {

// The application a later launch may bring forward: set once it exists (one that asks before
// then finds the splash coming up anyway), cleared when main closes, since the application
// ends then. The listener's thread uses it under the lock, so never after that.
std::mutex running_application_lock;
Application* running_application = nullptr;

void set_running_application(Application* app) {
  std::lock_guard guard(running_application_lock);
  running_application = app;
}

// How long a later launch waits for the running instance to answer.
constexpr auto instance_answer_limit = std::chrono::seconds(5);

}  // namespace

int main(int, char** argv) {
  // One instance per user: a later launch brings the running one forward and ends here,
  // before it reads or starts anything.
  auto launch = platform::claim_single_instance(
      platform::instance_folder(config_file_path().parent_path()),
      platform::launch_activation_token(),
      [](const std::string& activation_token) {
        std::lock_guard guard(running_application_lock);
        if (running_application) running_application->bring_to_front(activation_token);
      },
      instance_answer_limit);
  static std::unique_ptr<platform::InstanceClaim> instance = std::move(launch.claim);
  switch (launch.outcome) {
    case platform::InstanceLaunch::Outcome::another_runs:
      log::out("[Startup] Corvane is already running; asked it to come forward: " + launch.detail);
      log::flush();
      return 0;
    case platform::InstanceLaunch::Outcome::unavailable:
      log::err("[Startup] Single-instance check unavailable: " + launch.detail);
      break;
    case platform::InstanceLaunch::Outcome::claimed:
      break;
  }

  const AppConfig config = load_config();
  log::out("[Startup] Language: " + config.language);
  Menu menu = build_app_menu(config.language);

  // Filled by the set-up step; every handler runs on the main thread after it.
  static CommandContext commands;
  static Application* application = nullptr;
  // The new instance must be able to claim the instance; this one takes it back if the new
  // one could not be started, and stays.
  commands.start_new_instance = []() -> std::expected<void, std::string> {
    if (instance) instance->release();
    auto started = start_new_instance_of_this_program();
    if (!started && instance) best_effort(instance->reclaim());
    return started;
  };
  commands.exit_process = exit_process_now;

  shell::ShellConfig shell_config;
  shell_config.menu = std::move(menu);
  shell_config.setup = [](Application& app) -> std::expected<void, std::string> {
    application = &app;
    set_running_application(&app);
    auto done = run_setup(app);
    commands.security_token = app.state().security_token;
    commands.backend = app.state().backend;
    return done;
  };
  shell_config.command = [](std::string_view name, const Json& arguments, Window&) {
    return handle_command(name, arguments, commands);
  };
  shell_config.menu_click = [](std::string_view id, Window& window) {
    dispatch_menu_click(id, window, [] { stop_server_and_exit(commands); });
  };
  shell_config.server_verified = [] {
    return commands.backend && server_owns_port(*commands.backend, server_address::port);
  };
  shell_config.close_requested = [](Window& window) {
    if (window.label() == main_label) {
      set_running_application(nullptr);
      return stop_backend(commands.backend.get(), commands.backend_settings);
    }
    // The splash closed by the user before the hand-over (an error shown, or tired of
    // waiting): the application ends as it would with main, rather than live on unseen.
    if (window.label() == splash_label && commands.backend && !handed_over(*commands.backend))
      if (auto main = application->find_window(main_label)) main->close();
  };
  // The shell takes no options of its own; the toolkit sees only the program name.
  return shell::run_application(std::move(shell_config), 1, argv);
}
