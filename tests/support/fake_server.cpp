// A stand-in for the analysis server in the tests, steered by its environment:
//   FAKE_SERVER_REPORT  file to write what the process saw at start (token, mode, folder)
//   FAKE_SERVER_PORT    serve /health and /api/shutdown on this loopback port
//   FAKE_SERVER_IGNORE_SHUTDOWN  answer /api/shutdown but keep running
//   FAKE_SERVER_WORKER  start a second process in the same group, as packaged servers do
// Without a port it just waits to be ended.
#include <httplib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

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
  const bool ignore_shutdown = !env("FAKE_SERVER_IGNORE_SHUTDOWN").empty();
  server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  server.Post("/api/shutdown", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"status\":\"stopping\"}", "application/json");
    if (!ignore_shutdown) server.stop();
  });
  server.listen("127.0.0.1", std::stoi(port));
  return 0;
}
