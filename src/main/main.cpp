// Corvane's desktop shell: loads the configuration, builds the menu, and runs the application
// whose set-up step starts the analysis server.
#include "backend/server_address.hpp"
#include "backend/shutdown.hpp"
#include "backend/startup.hpp"
#include "commands/command_handler.hpp"
#include "config/config_store.hpp"
#include "main/setup.hpp"
#include "menu/menu_dispatch.hpp"
#include "menu/menu_model.hpp"
#include "platform/log.hpp"
#include "shell/shell.hpp"

using namespace corvane;

int main(int, char** argv) {
  const AppConfig config = load_config();
  log::out("[Startup] Language: " + config.language);
  Menu menu = build_app_menu(config.language);

  // Filled by the set-up step; every handler runs on the main thread after it.
  static CommandContext commands;
  static Application* application = nullptr;
  commands.start_new_instance = start_new_instance_of_this_program;
  commands.exit_process = exit_process_now;

  shell::ShellConfig shell_config;
  shell_config.menu = std::move(menu);
  shell_config.setup = [](Application& app) -> std::expected<void, std::string> {
    application = &app;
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
    if (window.label() == main_label)
      return stop_backend(commands.backend.get(), commands.backend_settings);
    // The splash closed by the user before the hand-over (an error shown, or tired of
    // waiting): the application ends as it would with main, rather than live on unseen.
    if (window.label() == splash_label && commands.backend && !handed_over(*commands.backend))
      if (auto main = application->find_window(main_label)) main->close();
  };
  // The shell takes no options of its own; the toolkit sees only the program name.
  return shell::run_application(std::move(shell_config), 1, argv);
}
