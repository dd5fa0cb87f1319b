#include "backend/startup.hpp"

#include <thread>

#include "backend/integrity.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

namespace corvane {
namespace {

constexpr const char* status_event = "loading-status";
constexpr const char* error_event = "loading-error";

void emit_text(Window& window, const char* event, const std::string& text) {
  window.emit(event, nlohmann::ordered_json(text));
}

bool health_answers(const BackendSettings& settings) {
  platform::HttpRequest request;
  request.url = settings.server_url + "/health";
  request.connect_timeout = settings.health_timeout;
  request.total_timeout = settings.health_timeout;
  request.keep_body = false;
  const auto response = platform::http_request(request);
  return response && response->status == 200;
}

// A server of ours left holding the port by a run that ended without its stop (an older
// version, or a crash that took the guardian too) is ended, so this run's server can start.
// Another program on the port is left alone: the hand-over check refuses it later.
void replace_stale_server(const BackendSettings& settings) {
  const int port = port_of(settings.server_url);
  for (const long pid : platform::end_own_processes_on_port(
           port, {settings.names.target_qualified, settings.names.plain}))
    log::out(text::fill("[FastAPI] Serveur d'une execution precedente arrete (pid {})",
                        {std::to_string(pid)}));
}

}  // namespace

std::expected<void, std::string> wait_for_backend(Window& splash, const BackendSettings& settings,
                                                  const std::function<bool()>& cancelled) {
  const std::string total = std::to_string(settings.health_attempts);
  for (int attempt = 1; attempt <= settings.health_attempts; ++attempt) {
    if (cancelled && cancelled()) return std::unexpected(std::string());
    emit_text(splash, status_event,
              text::fill("Démarrage du serveur... ({}/{})", {std::to_string(attempt), total}));
    if (health_answers(settings)) {
      emit_text(splash, status_event, "Serveur prêt !");
      return {};
    }
    std::this_thread::sleep_for(settings.attempt_pause);
  }
  return std::unexpected(std::string("Le serveur n'a pas pu démarrer dans le temps imparti"));
}

int port_of(const std::string& url) {
  const auto scheme = url.find("://");
  const auto host_start = scheme == std::string::npos ? 0 : scheme + 3;
  const auto colon = url.find(':', host_start);
  if (colon == std::string::npos) return 80;
  return std::atoi(url.c_str() + colon + 1);
}

bool server_owns_port(BackendProcess& slot, int port) {
  std::lock_guard guard(slot.lock);
  return platform::port_holder(port, slot.child ? &*slot.child : nullptr) ==
         platform::PortHolder::child;
}

void run_backend_startup(StartupParameters parameters, const BackendSettings& settings) {
  Window& splash = *parameters.splash;
  // The splash page must be listening, or the language and an early error would be lost.
  splash.wait_for_page(settings.splash_page_wait);
  splash.emit("set-language", nlohmann::ordered_json(parameters.language));
  emit_text(splash, status_event, "Initialisation d'Corvane...");
  emit_text(splash, status_event, "Démarrage du serveur...");

  if (auto verified = verify_backend_integrity(settings); !verified) {
    log::err(verified.error());
    emit_text(splash, error_event, verified.error());
    std::this_thread::sleep_for(settings.integrity_failure_wait);
    return;
  }

  BackendProcess& slot = *parameters.slot;
  const auto stopping = [&slot] {
    std::lock_guard guard(slot.lock);
    return slot.stopping;
  };
  {
    // Launched and stored under the lock the stop sequence takes: a stop that came first (the
    // session ended during the verification) means no server at all, never one left behind.
    std::lock_guard guard(slot.lock);
    if (slot.stopping) return;
    replace_stale_server(settings);
    auto child = start_fastapi_server(parameters.token, parameters.network_mode, settings);
    if (!child) {
      emit_text(splash, error_event, "Impossible de démarrer le serveur: " + child.error());
      log::err("Erreur au lancement de FastAPI: " + child.error());
      return;
    }
    slot.child = std::move(*child);
  }

  if (auto ready = wait_for_backend(splash, settings, stopping); !ready) {
    if (ready.error().empty()) return;  // stopped meanwhile
    emit_text(splash, error_event, ready.error());
    log::err("Erreur au démarrage du serveur: " + ready.error());
    return;
  }

  if (const int port = port_of(settings.server_url);
      settings.verify_server_identity && !server_owns_port(*parameters.slot, port)) {
    const std::string taken = text::fill(port_taken_text, {std::to_string(port)});
    emit_text(splash, error_event, taken);
    log::err("Erreur au démarrage du serveur: " + taken);
    return;
  }

  emit_text(splash, status_event, "Chargement de l'interface...");
  parameters.main->eval("window.location.replace('" + settings.server_url + "')");
  std::this_thread::sleep_for(settings.handover_pause);
  {
    std::lock_guard guard(slot.lock);
    if (slot.stopping) return;
    slot.handed_over = true;
  }
  splash.close();
  parameters.main->show();
  parameters.main->focus();
}

std::string stopped_page(const std::string& language, int exit_status) {
  return "stopped.html?lang=" + std::string(language == "fr" ? "fr" : "en") +
         "&status=" + std::to_string(exit_status);
}

void watch_server(BackendProcess& slot, Window& main, const std::string& language) {
  std::optional<platform::ExitWatch> watch;
  {
    std::lock_guard guard(slot.lock);
    if (slot.stopping || !slot.child || !slot.handed_over) return;
    watch.emplace(*slot.child);
  }
  watch->wait();
  int status = -1;
  {
    std::lock_guard guard(slot.lock);
    if (slot.stopping || !slot.child) return;  // ended by the stop sequence
    // A worker it started, or the guardian of its group, goes with it.
    slot.child->terminate();
    status = slot.child->wait();
    slot.child.reset();
  }
  log::err(text::fill(server_ended_text, {std::to_string(status)}));
  main.load_embedded_page(stopped_page(language, status));
}

}  // namespace corvane
