#pragma once
// The desktop shell: the application object, its windows, the embedded pages and their
// policy, the page bridge and the native menu bar. One backend implements this per toolkit;
// its rules live in shell/common, the same for every backend.
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "menu/menu_model.hpp"
#include "platform/window.hpp"
#include "shell/common/application.hpp"

namespace corvane::shell {

using Json = nlohmann::ordered_json;

inline constexpr const char* application_id = "org.corvane.Corvane";

struct ShellConfig {
  Menu menu;  // the application menu of window main
  std::function<std::expected<void, std::string>(Application&)> setup;
  std::function<void(std::string_view id, Window& window)> menu_click;
  std::function<std::expected<Json, std::string>(std::string_view command, const Json& arguments,
                                                 Window& window)>
      command;
  // Every close request of every window, before the window closes.
  std::function<void(Window& window)> close_requested;
  // Whether the program on the analysis server's port is the server this run started. Asked
  // when window main receives a page under the server's name; unset means never.
  std::function<bool()> server_verified;
};

// Creates the application and window main, runs the set-up step, then the event loop until no
// window is left. A failure before the loop runs is reported on stderr and ends the process.
int run_application(ShellConfig config, int argc, char** argv);

}  // namespace corvane::shell
