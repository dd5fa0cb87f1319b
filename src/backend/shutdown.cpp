/*
 * Ends this run's analysis server in a fixed order: a shutdown request, a pause,
 * terminate-and-wait on the child, then a sweep of processes bearing either server name. The
 * slot's lock is held throughout, so the start-up thread cannot store a child meanwhile.
 */
#include "backend/shutdown.hpp"

#include <thread>

#include "platform/best_effort.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"

namespace corvane {

void stop_backend(BackendProcess* slot, const BackendSettings& settings) {
  log::out("[App] Fermeture demandée - arrêt du backend...");
  if (!slot) return;
  std::lock_guard guard(slot->lock);
  // Set even when no child is stored, so a start-up still verifying sees it and launches nothing.
  slot->stopping = true;
  if (!slot->child) return;
  platform::ChildProcess child = std::move(*slot->child);
  slot->child.reset();

  platform::HttpRequest request;
  request.method = "POST";
  request.url = settings.server_url + "/api/shutdown";
  request.connect_timeout = settings.shutdown_timeout;
  request.total_timeout = settings.shutdown_timeout;
  request.keep_body = false;
  // A server that cannot be asked is ended all the same by the steps below.
  best_effort(platform::http_request(request));

  std::this_thread::sleep_for(settings.shutdown_pause);
  child.terminate();
  child.wait();
  platform::end_processes_named(settings.names.target_qualified);
  platform::end_processes_named(settings.names.plain);
  log::out("[App] Backend arrêté");
}

}  // namespace corvane
