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

namespace corvane {

inline constexpr const char* main_label = "main";
inline constexpr const char* splash_label = "splashscreen";

struct WindowSpec {
  std::string label;
  std::string title;
  std::string page;  // embedded page, such as "splash.html"
  int width = 0;     // inner size in logical pixels
  int height = 0;
  bool resizable = true;
  bool decorated = true;
  bool visible = true;
  bool focused = true;
  bool application_menu = true;  // false: an explicitly empty menu
};

WindowSpec main_window_spec();
WindowSpec splash_window_spec();

// State the shell keeps for the run and hands to handlers and commands.
struct SharedState {
  BackendSlot backend;         // registered by the set-up step
  std::string security_token;  // written once by the set-up step, read-only afterwards
  bool has_security_token = false;
};

// What the set-up step asks of the desktop shell.
class Application {
 public:
  virtual ~Application() = default;
  virtual std::expected<WindowHandle, std::string> open_window(const WindowSpec& spec) = 0;
  virtual WindowHandle find_window(std::string_view label) = 0;
  virtual SharedState& state() = 0;
};

struct SetupOptions {
  BackendSettings backend;
  ConfigPlaces config = system_config_places();
  // Starts the backend start-up thread; the default detaches a std::thread.
  std::function<void(std::function<void()>)> start_thread;
};

std::expected<void, std::string> run_setup(Application& app, const SetupOptions& options = {});

}  // namespace corvane
