#pragma once
// Turns a click on a command item into its log line and a script call into the main page.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window.hpp"

namespace corvane {

struct MenuCommand {
  std::string id;
  std::string log_line;
  std::optional<std::string> script;  // nothing for `quit`, which ends the application
};

// The row for `id`, with its script already written out; nothing for an unknown id.
std::optional<MenuCommand> find_menu_command(std::string_view id);

// Every id of the dispatch table, in table order.
std::vector<std::string> menu_command_ids();

// Prints the row's line and queues its script to `window` without waiting. `quit` calls
// `quit_application` (which stops the analysis server and ends the process with status 0)
// after the line is flushed. An unknown id is ignored without a trace.
void dispatch_menu_click(std::string_view id, Window& window,
                         const std::function<void()>& quit_application);

}  // namespace corvane
