#pragma once
// What the core asks of the desktop shell, whatever toolkit draws it: windows by label, the
// run's shared state. The set-up step and the start-up thread speak only through this.
#include <expected>
#include <string>
#include <string_view>

#include "backend/launch.hpp"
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

// The two windows, as the application is built with them.
inline WindowSpec main_window_spec() {
  return {.label = main_label,
          .title = "Corvane",
          .page = "index.html",
          .width = 1400,
          .height = 900,
          .resizable = true,
          .decorated = true,
          .visible = false,  // shown by the hand-over
          .focused = true,
          .application_menu = true};
}

inline WindowSpec splash_window_spec() {
  return {.label = splash_label,
          .title = "Corvane",
          .page = "splash.html",
          .width = 500,
          .height = 400,
          .resizable = false,
          .decorated = false,
          .visible = true,
          .focused = true,
          .application_menu = false};
}

// State the shell keeps for the run and hands to handlers and commands.
struct SharedState {
  BackendSlot backend;         // registered by the set-up step
  std::string security_token;  // written once by the set-up step, read-only afterwards
  bool has_security_token = false;
};

class Application {
 public:
  virtual ~Application() = default;
  virtual std::expected<WindowHandle, std::string> open_window(const WindowSpec& spec) = 0;
  virtual WindowHandle find_window(std::string_view label) = 0;
  virtual SharedState& state() = 0;
  // Brings the window the user is meant to see to the front (main once shown, else the splash),
  // from any thread. `activation_token`: the desktop's start-up token of the launch that asked,
  // which lets the window take the focus; may be empty.
  virtual void bring_to_front(const std::string& activation_token) = 0;
};

}  // namespace corvane
