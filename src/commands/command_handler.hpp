#pragma once
// The native commands a page may call: name + JSON arguments in, JSON result or error text out.
#include <chrono>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "backend/launch.hpp"
#include "backend/server_address.hpp"
#include "backend/settings.hpp"
#include "config/config_store.hpp"

namespace corvane {

using Json = nlohmann::ordered_json;

// What the commands reach besides their arguments.
struct CommandContext {
  std::string security_token;
  BackendSlot backend;  // stopped before the process ends on purpose
  ConfigPlaces config_places = system_config_places();
  BackendSettings backend_settings;
  // The server's local administration endpoints.
  std::string api_base_url = std::string(server_address::api_origin);
  std::chrono::milliseconds api_connect_timeout{30000};
  // Bound on the whole request, answer included, so a server that accepts and never answers
  // cannot freeze the window for ever.
  std::chrono::milliseconds api_total_timeout{60000};
  // The token goes only to the server this run started: another program holding the port
  // gets no request.
  bool verify_server_identity = true;
  // Starts a new instance of the application with the current arguments.
  std::function<std::expected<void, std::string>()> start_new_instance;
  // Ends the process with the status; does not return in production.
  std::function<void(int)> exit_process;
};

// Production defaults for the two process hooks.
std::expected<void, std::string> start_new_instance_of_this_program();
[[noreturn]] void exit_process_now(int status);

// Runs the named command. Arguments are decoded before the body runs; a decoding failure or an
// unknown name is returned as the error text and nothing else happens.
std::expected<Json, std::string> handle_command(std::string_view name, const Json& arguments,
                                                CommandContext& context);

// Finds the named command and decodes its arguments without running it: the error text
// handle_command would return for them, or nothing.
std::expected<void, std::string> decode_command(std::string_view name, const Json& arguments);

// Stops the analysis server, flushes the logs and ends the process with status 0: the end of
// the menu's quit and of relaunch_app.
void stop_server_and_exit(CommandContext& context);

}  // namespace corvane
