#pragma once
#include "backend/launch.hpp"
#include "backend/settings.hpp"

namespace corvane {

// Stops the analysis server of this run: logs, takes the child out of the slot (nothing more
// when it is empty), asks the server to shut down, pauses, terminates and waits for the child,
// then ends stray processes of both server names. Used when the main window closes, and before
// the process ends on purpose (quit, restart).
void stop_backend(BackendProcess* slot, const BackendSettings& settings = {});

}  // namespace corvane
