#pragma once
// The backend start-up thread: verify, launch, wait for /health, hand the main window over.
#include <expected>
#include <functional>
#include <string>

#include "backend/launch.hpp"
#include "backend/settings.hpp"
#include "platform/window.hpp"

namespace corvane {

struct StartupParameters {
  WindowHandle splash;
  WindowHandle main;
  std::string language;
  std::string token;
  std::string network_mode;
  BackendSlot slot;
};

// Polls /health until it answers 200, reporting each attempt on the splash page. The error is
// the time-out text. Gives up early, with an empty error, once `cancelled` says so.
std::expected<void, std::string> wait_for_backend(Window& splash,
                                                  const BackendSettings& settings = {},
                                                  const std::function<bool()>& cancelled = {});

// The TCP port of a URL such as "http://localhost:8001" (80 when none is written).
int port_of(const std::string& url);

// Whether the program listening on `port` is the server in the slot (or a worker of it).
bool server_owns_port(BackendProcess& slot, int port);

inline constexpr const char* port_taken_text = "Le port {} est déjà utilisé par un autre programme";

inline constexpr const char* server_ended_text =
    "[FastAPI] Le serveur s'est arrete de lui-meme (code de sortie {})";

// The embedded page main shows when the server has ended by itself, in `language`.
std::string stopped_page(const std::string& language, int exit_status);

// Waits, after the hand-over, for the server in the slot to end (returns at once without one). One
// that ends by itself (not by the stop sequence) is collected with its group, logged, and main
// shows the stopped page.
void watch_server(BackendProcess& slot, Window& main, const std::string& language);

// The whole sequence, run once on its own thread. Every outcome shows on the splash page.
void run_backend_startup(StartupParameters parameters, const BackendSettings& settings = {});

}  // namespace corvane
