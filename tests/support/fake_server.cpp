// A stand-in for the analysis server in the tests, steered by its environment:
//   FAKE_SERVER_REPORT  file to write what the process saw at start (token, mode, folder)
//   FAKE_SERVER_PORT    serve /health and /api/shutdown on this loopback port
//   FAKE_SERVER_IGNORE_SHUTDOWN  answer /api/shutdown but keep running
//   FAKE_SERVER_WORKER  start a second process in the same group, as packaged servers do
//   FAKE_SERVER_FORWARD forward every other request to this loopback port (a test's own
//                       fixture), so the test serves the pages while the port belongs to us
// Without a port it just waits to be ended.
#include <httplib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main() {
  pid_t worker = 0;
  if (!env("FAKE_SERVER_WORKER").empty()) {
    worker = fork();
    if (worker == 0) {
      for (;;) pause();
    }
  }
  if (const auto report = env("FAKE_SERVER_REPORT"); !report.empty()) {
    nlohmann::ordered_json seen;
    seen["token"] = env("CORVANE_SECURITY_TOKEN");
    seen["token_set"] = std::getenv("CORVANE_SECURITY_TOKEN") != nullptr;
    seen["network_mode"] = env("CORVANE_NETWORK_MODE");
    seen["network_mode_set"] = std::getenv("CORVANE_NETWORK_MODE") != nullptr;
    seen["cwd"] = std::filesystem::current_path().string();
    seen["pid"] = getpid();
    seen["worker"] = worker;
    const std::string temp = report + ".tmp";
    std::ofstream(temp) << seen.dump();
    std::filesystem::rename(temp, report);
  }
  const auto port = env("FAKE_SERVER_PORT");
  if (port.empty()) {
    for (;;) pause();
  }
  httplib::Server server;
  // As the real server: one listener on the port, no SO_REUSEPORT (sockets with and without it
  // keep each other off a port).
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  const bool ignore_shutdown = !env("FAKE_SERVER_IGNORE_SHUTDOWN").empty();
  server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  server.Post("/api/shutdown", [&](const httplib::Request&, httplib::Response& res) {
    if (const auto report = env("FAKE_SERVER_REPORT"); !report.empty())
      std::ofstream(report + ".shutdown") << "asked";
    res.set_content("{\"status\":\"stopping\"}", "application/json");
    if (!ignore_shutdown) server.stop();
  });
  if (const auto forward = env("FAKE_SERVER_FORWARD"); !forward.empty()) {
    const int target = std::stoi(forward);
    const auto relay = [target](const httplib::Request& req, httplib::Response& res) {
      httplib::Client client("127.0.0.1", target);
      httplib::Headers headers;
      for (const auto& [name, value] : req.headers)
        if (name != "Host" && name != "Content-Length") headers.emplace(name, value);
      const auto answer = req.method == "POST" ? client.Post(req.target, headers, req.body,
                                                             req.get_header_value("Content-Type"))
                                               : client.Get(req.target, headers);
      if (!answer) {
        res.status = 502;
        return;
      }
      res.status = answer->status;
      for (const auto& [name, value] : answer->headers)
        if (name != "Content-Length" && name != "Transfer-Encoding" && name != "Connection")
          res.set_header(name, value);
      res.body = answer->body;
    };
    server.Get(".*", relay);
    server.Post(".*", relay);
  }
  // A server of the previous test may hold the port for a moment longer.
  for (int attempt = 0; attempt < 30 && !server.bind_to_port("127.0.0.1", std::stoi(port));
       ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server.listen_after_bind();
  return 0;
}
