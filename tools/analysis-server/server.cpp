// A stand-in for Corvane's analysis server: the contract the desktop shell relies on, with a
// small web interface that exercises every native feature of the shell.
//
// Listens on 127.0.0.1:8001, alone: a second server cannot share the port. Started by the shell
// with CORVANE_SECURITY_TOKEN (required) and CORVANE_NETWORK_MODE in its environment.
//
// What it takes from outside is checked as a server on a desktop must be: the Host must name
// this server (a page of another site that renamed itself to 127.0.0.1 gets nothing), a
// state-changing request from a page must come from the server's own origin, JSON bodies must
// say so, bodies are bounded, and every list it keeps is capped.
//
// For tests and benchmarks only, set in the shell's environment (which the server inherits):
// CORVANE_STANDIN_TEST_HOOKS=1 (the page's activity log and action queue, token-protected; 404
// otherwise), CORVANE_STANDIN_READY_AFTER_MS (answer /health with 503 until then, as a slow
// real server would) and CORVANE_STANDIN_HEALTH_LOG (a file that receives the wall-clock time,
// in nanoseconds, of the first successful /health answer).
#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "config/config_store.hpp"
#include "platform/files.hpp"

namespace corvane::stand_in {
extern const char* const index_page;
extern const char* const advanced_page;
}  // namespace corvane::stand_in

namespace {

using corvane::stand_in::advanced_page;
using corvane::stand_in::index_page;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr int port = 8001;
constexpr const char* token_header = "X-Corvane-Token";
constexpr const char* own_origin = "http://localhost:8001";
const std::set<std::string> own_hosts = {"localhost:8001", "127.0.0.1:8001"};
constexpr size_t max_body = 1 << 20;
// Bounds on what outsiders can make the server keep.
constexpr size_t max_pending_clients = 256;
constexpr size_t max_activity = 1000;
constexpr size_t max_queued_actions = 100;
const std::set<std::string> access_modes = {"authorized_only", "open", "disabled"};

struct Client {
  std::string name;
  std::string requested_at;
  bool remembered = false;
};

// Who may use the API. What `remember` keeps survives restarts in a small JSON file.
class ClientRegistry {
 public:
  explicit ClientRegistry(fs::path store) : store_(std::move(store)) { load(); }

  std::string mode() {
    std::lock_guard guard(mutex_);
    return mode_;
  }
  bool set_mode(const std::string& mode) {
    std::lock_guard guard(mutex_);
    if (!access_modes.contains(mode)) return false;
    mode_ = mode;
    save();
    return true;
  }
  // An outside client asks for access; answers its status.
  std::string request(const std::string& id, const std::string& name) {
    std::lock_guard guard(mutex_);
    if (mode_ == "disabled") return "disabled";
    if (authorized_.contains(id)) return "authorized";
    if (refused_.contains(id)) return "refused";
    if (!pending_.contains(id)) {
      if (pending_.size() >= max_pending_clients) return "busy";
      pending_[id] = {name, now(), false};
    }
    return "pending";
  }
  bool served(const std::string& id) {
    std::lock_guard guard(mutex_);
    if (mode_ == "disabled") return false;
    return mode_ == "open" ? !refused_.contains(id) : authorized_.contains(id);
  }
  bool decide(const std::string& id, bool authorize, bool remember) {
    std::lock_guard guard(mutex_);
    auto found = pending_.find(id);
    if (found == pending_.end()) return false;
    Client client = found->second;
    client.remembered = remember;
    pending_.erase(found);
    (authorize ? authorized_ : refused_)[id] = client;
    if (remember) save();
    return authorize;
  }
  bool revoke(const std::string& id) {
    std::lock_guard guard(mutex_);
    const auto found = authorized_.find(id);
    if (found == authorized_.end()) return false;
    const bool remembered = found->second.remembered;
    authorized_.erase(found);
    if (remembered) save();
    return true;
  }
  Json pending() {
    std::lock_guard guard(mutex_);
    Json list = Json::array();
    for (const auto& [id, client] : pending_)
      list.push_back(
          {{"client_id", id}, {"name", client.name}, {"requested_at", client.requested_at}});
    return list;
  }
  Json config(const std::string& network_mode) {
    std::lock_guard guard(mutex_);
    const auto listing = [](const std::map<std::string, Client>& clients) {
      Json list = Json::array();
      for (const auto& [id, client] : clients)
        list.push_back(
            {{"client_id", id}, {"name", client.name}, {"remembered", client.remembered}});
      return list;
    };
    return {{"mode", mode_},
            {"modes", Json(std::vector<std::string>(access_modes.begin(), access_modes.end()))},
            {"network_mode", network_mode},
            {"authorized_clients", listing(authorized_)},
            {"refused_clients", listing(refused_)}};
  }

 private:
  static std::string now() {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return std::to_string(seconds.count());
  }
  void load() {
    const auto text = corvane::platform::read_file(store_);
    if (!text) return;
    const Json saved = Json::parse(*text, nullptr, false);
    if (!saved.is_object()) return;
    if (saved.contains("mode") && saved["mode"].is_string() &&
        access_modes.contains(saved["mode"].get<std::string>()))
      mode_ = saved["mode"];
    for (const auto& [key, target] :
         {std::pair{"authorized", &authorized_}, std::pair{"refused", &refused_}}) {
      if (!saved.contains(key) || !saved[key].is_object()) continue;
      for (const auto& [id, name] : saved[key].items())
        (*target)[id] = {name.is_string() ? name.get<std::string>() : id, "", true};
    }
  }
  void save() {
    Json saved = {{"mode", mode_}, {"authorized", Json::object()}, {"refused", Json::object()}};
    for (const auto& [id, client] : authorized_)
      if (client.remembered) saved["authorized"][id] = client.name;
    for (const auto& [id, client] : refused_)
      if (client.remembered) saved["refused"][id] = client.name;
    // Who may use the API is the user's business alone: the folder is created private and the
    // file is written private, as one step.
    const fs::path folder = store_.parent_path();
    std::error_code ignored;
    const bool existed = fs::exists(folder, ignored);
    if (auto made = corvane::platform::create_directories(folder); !made) {
      std::cerr << "[Server] cannot create " << folder.string() << ": " << made.error() << "\n";
      return;
    }
    if (!existed) fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ignored);
    if (auto written = corvane::platform::replace_file(store_, saved.dump(2),
                                                       corvane::platform::FileAccess::owner_only);
        !written)
      std::cerr << "[Server] cannot save " << store_.string() << ": " << written.error() << "\n";
  }

  fs::path store_;
  std::mutex mutex_;
  std::string mode_ = "authorized_only";
  std::map<std::string, Client> pending_, authorized_, refused_;
};

void send_json(httplib::Response& res, const Json& body, int status = 200) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

Json body_of(const httplib::Request& req) {
  return Json::parse(req.body, nullptr, false);
}

// Compares a presented token with ours in a time that does not depend on where they differ.
bool same_secret(const std::string& presented, const std::string& secret) {
  if (presented.size() != secret.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < secret.size(); ++i)
    difference |= static_cast<unsigned char>(presented[i] ^ secret[i]);
  return difference == 0;
}

bool is_json(const httplib::Request& req) {
  const std::string type = req.get_header_value("Content-Type");
  return type == "application/json" || type.starts_with("application/json;");
}

// Keeps the newest `limit` entries of a list.
void append_capped(Json& list, Json entry, size_t limit) {
  list.push_back(std::move(entry));
  if (list.size() > limit) list.erase(list.begin(), list.begin() + (list.size() - limit));
}

}  // namespace

int main() {
  const char* token_value = std::getenv("CORVANE_SECURITY_TOKEN");
  if (!token_value || !*token_value) {
    std::cerr << "[Server] CORVANE_SECURITY_TOKEN is not set; the server only runs under the "
                 "Corvane shell.\n";
    return 1;
  }
  const std::string token = token_value;
  const char* mode_value = std::getenv("CORVANE_NETWORK_MODE");
  const std::string network_mode = mode_value ? mode_value : "";

  ClientRegistry clients(corvane::config_file_path().parent_path() / "api-clients.json");
  std::mutex activity_mutex;
  Json activity = Json::array();
  Json queued_actions = Json::array();

  httplib::Server server;
  // One listener on the port. Linux: no SO_REUSEPORT, which would let a second server share
  // it. Windows: SO_EXCLUSIVEADDRUSE, since there SO_REUSEADDR would let one take it over.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
#ifdef _WIN32
    ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                 sizeof yes);
#else
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
  });
  server.set_payload_max_length(max_body);
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    // A name other than our own is a page of another site (DNS rebinding) or a mistake.
    if (!own_hosts.contains(req.get_header_value("Host"))) {
      send_json(res, {{"detail", "unknown host"}}, 421);
      return httplib::Server::HandlerResponse::Handled;
    }
    // Browsers name the page behind every cross-site request that changes something; the
    // shell and outside programs send no Origin at all.
    const bool changes = req.method != "GET" && req.method != "HEAD" && req.method != "OPTIONS";
    if (changes && req.has_header("Origin") && req.get_header_value("Origin") != own_origin) {
      send_json(res, {{"detail", "cross-site request refused"}}, 403);
      return httplib::Server::HandlerResponse::Handled;
    }
    // Decided before the body is read (the library reads it after this handler): a body must
    // be plain JSON; a compressed one could unpack to any size.
    const bool has_body =
        req.has_header("Transfer-Encoding") ||
        (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
    if (req.has_header("Content-Encoding") || (changes && has_body && !is_json(req))) {
      send_json(res, {{"detail", "a plain JSON body (application/json) is required"}}, 415);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  const auto authorized = [&](const httplib::Request& req, httplib::Response& res) {
    const std::string presented = req.get_header_value(token_header);
    if (presented.size() == token.size() && same_secret(presented, token)) return true;
    send_json(res, {{"detail", "invalid or missing token"}}, 401);
    return false;
  };

  const auto started = std::chrono::steady_clock::now();
  const char* ready_after_value = std::getenv("CORVANE_STANDIN_READY_AFTER_MS");
  const auto ready_after =
      std::chrono::milliseconds(ready_after_value ? std::atoll(ready_after_value) : 0);
  const char* health_log_value = std::getenv("CORVANE_STANDIN_HEALTH_LOG");
  std::once_flag health_logged;
  server.Get("/health", [&](const httplib::Request&, httplib::Response& res) {
    if (std::chrono::steady_clock::now() - started < ready_after)
      return send_json(res, {{"status", "starting"}}, 503);
    send_json(res, {{"status", "ok"}, {"network_mode", network_mode}});
    if (health_log_value)
      std::call_once(health_logged, [&] {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        std::ofstream(health_log_value)
            << std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() << "\n";
      });
  });
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(index_page, "text/html; charset=utf-8");
  });
  server.Get("/advanced_analysis", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(advanced_page, "text/html; charset=utf-8");
  });
  server.Post("/api/shutdown", [&](const httplib::Request&, httplib::Response& res) {
    send_json(res, {{"status", "stopping"}});
    std::thread([&server] { server.stop(); }).detach();
  });

  // Test hooks: what the interface did, and actions queued for it to perform. They drive the
  // page's bridge, so they exist only when the environment asks for them, and need the token.
  const char* hooks_value = std::getenv("CORVANE_STANDIN_TEST_HOOKS");
  if (hooks_value && std::string_view(hooks_value) == "1") {
    server.Post("/api/ui/activity", [&](const httplib::Request& req, httplib::Response& res) {
      if (!authorized(req, res)) return;
      Json entry = body_of(req);
      const bool kept = entry.is_object();
      std::lock_guard guard(activity_mutex);
      if (kept) append_capped(activity, std::move(entry), max_activity);
      send_json(res, {{"success", kept}});
    });
    server.Get("/api/ui/activity", [&](const httplib::Request& req, httplib::Response& res) {
      if (!authorized(req, res)) return;
      std::lock_guard guard(activity_mutex);
      send_json(res, activity);
    });
    server.Post("/api/ui/actions", [&](const httplib::Request& req, httplib::Response& res) {
      if (!authorized(req, res)) return;
      Json action = body_of(req);
      const bool queued = action.is_object();
      std::lock_guard guard(activity_mutex);
      if (queued) append_capped(queued_actions, std::move(action), max_queued_actions);
      send_json(res, {{"queued", queued}});
    });
    server.Get("/api/ui/actions", [&](const httplib::Request& req, httplib::Response& res) {
      if (!authorized(req, res)) return;
      std::lock_guard guard(activity_mutex);
      send_json(res, queued_actions);
      queued_actions = Json::array();
    });
  }

  // The shell's token-protected administration endpoints.
  server.Get("/api/local/pending-authorizations",
             [&](const httplib::Request& req, httplib::Response& res) {
               if (authorized(req, res)) send_json(res, clients.pending());
             });
  server.Post(
      "/api/local/authorize-client", [&](const httplib::Request& req, httplib::Response& res) {
        if (!authorized(req, res)) return;
        const Json body = body_of(req);
        if (!body.is_object() || !body.value("client_id", Json()).is_string())
          return send_json(res, {{"detail", "client_id required"}}, 422);
        const bool granted = clients.decide(body["client_id"], body.value("authorized", false),
                                            body.value("remember", false));
        send_json(res, {{"authorized", granted}});
      });
  server.Get("/api/local/api-access-config",
             [&](const httplib::Request& req, httplib::Response& res) {
               if (authorized(req, res)) send_json(res, clients.config(network_mode));
             });
  server.Post("/api/local/api-access-config",
              [&](const httplib::Request& req, httplib::Response& res) {
                if (!authorized(req, res)) return;
                const Json body = body_of(req);
                const bool changed = body.is_object() && body.value("mode", Json()).is_string() &&
                                     clients.set_mode(body["mode"]);
                send_json(res, {{"success", changed}});
              });
  // The HTTP library matches the decoded path, where an id's "%2F" is a "/" again: take the
  // whole rest as the id.
  server.Delete(R"(/api/local/authorized-client/(.+))",
                [&](const httplib::Request& req, httplib::Response& res) {
                  if (authorized(req, res))
                    send_json(res, {{"success", clients.revoke(req.matches[1])}});
                });

  // Outside clients.
  server.Post("/api/clients/request-access",
              [&](const httplib::Request& req, httplib::Response& res) {
                const Json body = body_of(req);
                if (!body.is_object() || !body.value("client_id", Json()).is_string())
                  return send_json(res, {{"detail", "client_id required"}}, 422);
                const std::string status = clients.request(
                    body["client_id"], body.value("name", body["client_id"].get<std::string>()));
                send_json(res, {{"status", status}},
                          status == "pending"      ? 202
                          : status == "authorized" ? 200
                          : status == "busy"       ? 429
                                                   : 403);
              });
  server.Get("/api/clients/samples", [&](const httplib::Request& req, httplib::Response& res) {
    if (!clients.served(req.get_header_value("X-Client-Id")))
      return send_json(res, {{"detail", "access denied"}}, 403);
    send_json(
        res, Json::array({{{"id", "S-001"}, {"d18O", -7.42}}, {{"id", "S-002"}, {"d18O", -5.13}}}));
  });

  // A server just stopped may hold the port for a moment longer; one that keeps it is another
  // server, and this one gives up.
  bool bound = false;
  for (int attempt = 0; attempt < 30 && !(bound = server.bind_to_port("127.0.0.1", port));
       ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!bound) {
#ifdef _WIN32
    const std::string reason = "Windows socket error " + std::to_string(WSAGetLastError());
#else
    const std::string reason = std::strerror(errno);
#endif
    std::cerr << "[Server] port " << port << " is already in use: " << reason << "\n";
    return 1;
  }
  std::cout << "[Server] Corvane analysis server (stand-in) on http://localhost:" << port
            << std::endl;
  server.listen_after_bind();
  std::cout << "[Server] stopped" << std::endl;
  return 0;
}
