#include "backend/launch.hpp"

#include "backend/location.hpp"

namespace corvane {

std::expected<platform::ChildProcess, std::string> start_fastapi_server(
    const std::string& token, const std::string& network_mode, const BackendSettings& settings) {
  auto choice = find_server_to_launch(settings.app_dir(), settings.names);
  if (!choice) return std::unexpected(choice.error());
  platform::SpawnRequest request;
  request.program = choice->executable;
  request.working_directory = choice->working_directory;
  request.environment = {{token_variable, token}, {network_mode_variable, network_mode}};
  // The server lives no longer than the shell, even when the shell dies without its stop.
  request.ends_with_this_process = true;
  return platform::spawn(request);
}

}  // namespace corvane
