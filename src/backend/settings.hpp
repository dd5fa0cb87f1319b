#pragma once
// Everything the server management takes from the world, in one record, so that tests can
// point it at temporary folders and a server on another loopback port. The defaults are the
// production values.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "backend/server_address.hpp"
#include "platform/paths.hpp"

namespace corvane {

using std::chrono::milliseconds;

// The two file names under which the analysis server is looked for.
struct ServerNames {
  std::string target_qualified;
  std::string plain;
};

// Windows: the names of the Windows build; Linux: the target triple of this build and the
// plain name.
ServerNames platform_server_names();

struct BackendSettings {
  std::function<std::filesystem::path()> app_dir = platform::app_dir;
  ServerNames names = platform_server_names();
  // The server's own origin: the page, /health and /api/shutdown.
  std::string server_url = std::string(server_address::page_origin);
  int health_attempts = 40;
  milliseconds attempt_pause{500};
  milliseconds handover_pause{800};
  // How long the start-up waits for the splash page before it sends its first event.
  milliseconds splash_page_wait{5000};
  milliseconds integrity_failure_wait{15000};
  milliseconds shutdown_pause{500};
  // A health attempt fails at once on a refused connection; one that is accepted and never
  // answered gives up after this.
  milliseconds health_timeout{3000};
  // Before the hand-over, make sure the program answering on the server's port is the one we
  // started: another program holding the port must never get the main window or the token.
  bool verify_server_identity = true;
  // A server that accepts the shutdown request and never answers must not hold the close.
  milliseconds shutdown_timeout{3000};
};

}  // namespace corvane
