// Latency of an API access command (get_api_access_config, through the command handler, with
// the token and the server-identity check) against `curl` asking the same stand-in server the
// same thing (curl's own time_total, so its process start is not counted). Side by side, same
// run. Prints a table and writes JSON.
//   corvane_api_bench <stand-in server> [requests] [output.json]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "backend/shutdown.hpp"
#include "commands/command_handler.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"

using Clock = std::chrono::steady_clock;

namespace {

// Four points of one sorted sample, in the unit the caller recorded (milliseconds here).
struct Summary {
  double min, p50, p99, max;
};

// Takes the samples by value so sorting leaves the caller's order alone. p50 is index size/2 and
// p99 is index size*99/100, so with the default 200 requests these are indices 100 and 198, and
// p99 is the second-largest value. front() and back() need at least one sample.
Summary summarise(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2], values[values.size() * 99 / 100],
          values.back()};
}

// Runs a shell command and returns all it printed on stdout, read in chunks of up to 255 bytes
// until end of file. If popen fails the result is an empty string.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: corvane_api_bench <server> [requests] [output.json]\n");
    return 2;
  }
  const int requests = argc > 2 ? std::stoi(argv[2]) : 200;
  const std::string output = argc > 3 ? argv[3] : "bench-api.json";
  // Drops every log line from this process so only the table reaches the terminal.
  corvane::log::set_sink([](corvane::log::Stream, std::string_view) {});

  // One token serves three places: the server's environment, the command context and curl's
  // header. Both measured paths therefore authenticate with the same value.
  const std::string token = "bench-token-0123456789abcdefghijklmnopqrstuv";
  corvane::CommandContext context;
  context.security_token = token;
  // The backend object owns the spawned child; stop_backend uses it at the end.
  context.backend = std::make_shared<corvane::BackendProcess>();
  auto child = corvane::platform::spawn(
      {argv[1],
       {},
       {},
       {{"CORVANE_SECURITY_TOKEN", token}, {"CORVANE_NETWORK_MODE", "standard"}},
       true});
  if (!child) {
    std::fprintf(stderr, "cannot start the server: %s\n", child.error().c_str());
    return 1;
  }
  context.backend->child = std::move(*child);
  // Waits for the server by polling /health up to 200 times, 50 ms apart (about 10 s). It stops at
  // the first 200 status. If none comes, the loop simply ends and the measurement starts anyway.
  for (int i = 0; i < 200; ++i) {
    corvane::platform::HttpRequest health;
    health.url = "http://localhost:8001/health";
    if (auto answer = corvane::platform::http_request(health); answer && answer->status == 200)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  std::vector<double> ours, theirs;
  const std::string curl = "curl -s -o /dev/null -w '%{time_total}' -H 'X-Corvane-Token: " + token +
                           "' http://127.0.0.1:8001/api/local/api-access-config";
  // Each iteration times one command call and then one curl request, so both series are
  // interleaved over the same server state.
  for (int i = 0; i < requests; ++i) {
    const auto start = Clock::now();
    const auto result =
        corvane::handle_command("get_api_access_config", nlohmann::ordered_json::object(), context);
    // The clock stops before the result is checked, so the sample covers the whole command,
    // including the token and identity check.
    ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!result) {
      std::fprintf(stderr, "command failed: %s\n", result.error().c_str());
      return 1;
    }
    theirs.push_back(std::stod(run(curl)) * 1000.0);
  }
  context.backend_settings.shutdown_pause = std::chrono::milliseconds(0);
  corvane::stop_backend(context.backend.get(), context.backend_settings);

  // A p50 ratio below 1.0 means the command answered faster than curl. For example, 0.9 / 1.2
  // gives 0.75.
  const Summary a = summarise(ours), b = summarise(theirs);
  std::printf("%-36s %8s %8s %8s %8s\n", "API command latency (ms)", "min", "p50", "p99", "max");
  std::printf("%-36s %8.3f %8.3f %8.3f %8.3f\n", "get_api_access_config (command)", a.min, a.p50,
              a.p99, a.max);
  std::printf("%-36s %8.3f %8.3f %8.3f %8.3f\n", "curl time_total, same request", b.min, b.p50,
              b.p99, b.max);
  std::printf("ratio (ours / curl, p50): %.2f  target <= 1.0\n", a.p50 / b.p50);
  nlohmann::ordered_json report = {
      {"benchmark", "api-command-latency"},
      {"requests", requests},
      {"ours_ms", {{"min", a.min}, {"p50", a.p50}, {"p99", a.p99}, {"max", a.max}}},
      {"curl_ms", {{"min", b.min}, {"p50", b.p50}, {"p99", b.p99}, {"max", b.max}}},
      {"ratio_p50", a.p50 / b.p50},
      {"target", "<= 1.0"}};
  // The temporary stream writes and closes the file at the end of the statement.
  std::ofstream(output) << report.dump(2) << "\n";
  return 0;
}
