// How binary data should cross the page bridge: reading a 10 MiB file in the real shell as
// base64 text against as an array of numbers, side by side. Prints a table and writes JSON.
//   corvane_bridge_bench [runs] [output.json]    (needs a display)
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "commands/command_handler.hpp"
#include "shell/shell.hpp"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::stoi(argv[1]) : 5;
  const std::string output = argc > 2 ? argv[2] : "bench-bridge.json";
  const fs::path file = fs::temp_directory_path() / "corvane-bridge-bench.bin";
  {
    std::vector<char> bytes(10 * 1024 * 1024);
    // Bytes cycle through 0..250 and repeat, so the file holds every value up to 250 rather than
    // zeros.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
    std::ofstream(file, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  Json reported;
  // A fixed 43-character token returned to the page by the get_security_token command below.
  const std::string token(43, 'k');
  // Null until setup runs; the command handler relies on setup having set it before any report
  // arrives.
  corvane::Application* application = nullptr;
  corvane::shell::ShellConfig config;
  // Setup opens only the splash window; a failure there is returned as the error text.
  config.setup = [&](corvane::Application& app) -> std::expected<void, std::string> {
    application = &app;
    if (auto window = app.open_window(corvane::splash_window_spec()); !window)
      return std::unexpected(window.error());
    return {};
  };
  // Three cases, chosen by name. "fixture" gives the page the file path and run count, and
  // "get_security_token" returns the token. Any other name is taken as the page's report: its
  // arguments are kept and both windows are closed.
  config.command = [&](std::string_view name, const Json& arguments,
                       corvane::Window&) -> std::expected<Json, std::string> {
    if (name == "fixture") return Json{{"path", file.string()}, {"runs", runs}};
    if (name == "get_security_token") return Json(token);
    reported = arguments;
    for (const char* label : {corvane::splash_label, corvane::main_label})
      if (auto window = application->find_window(label)) window->close();
    return Json(nullptr);
  };
  // The shell sees a one-element argv, so the benchmark's own arguments are not passed to it.
  char* args[] = {argv[0], nullptr};
  corvane::shell::run_application(std::move(config), 1, args);
  fs::remove(file);
  // Without a base64 entry the page never sent its results (or sent something else), so nothing
  // can be summarised.
  if (!reported.contains("base64")) {
    std::fprintf(stderr, "the page did not report: %s\n", reported.dump().c_str());
    return 1;
  }
  // The median is index size/2; with the default 5 runs that is index 2, the middle value.
  const auto summary = [](const Json& samples) {
    std::vector<double> values = samples.get<std::vector<double>>();
    std::sort(values.begin(), values.end());
    return Json{
        {"min", values.front()}, {"median", values[values.size() / 2]}, {"max", values.back()}};
  };
  const Json base64 = summary(reported["base64"]), array = summary(reported["array"]);
  std::printf("%-34s %9s %9s %9s\n", "readFile of 10 MiB (ms)", "min", "median", "max");
  std::printf("%-34s %9.1f %9.1f %9.1f\n", "base64 text", base64["min"].get<double>(),
              base64["median"].get<double>(), base64["max"].get<double>());
  std::printf("%-34s %9.1f %9.1f %9.1f\n", "array of numbers", array["min"].get<double>(),
              array["median"].get<double>(), array["max"].get<double>());
  // Above 1.0 means reading as an array of numbers took longer than base64.
  std::printf("array / base64 (median): %.2f\n",
              array["median"].get<double>() / base64["median"].get<double>());
  // The mean comes from total_ms when one is given, otherwise from the sum of the samples. For
  // example, 10,000 calls with total 2500 ms give a mean of 0.25 ms and 4000 calls per second. p99
  // is index size*99/100, here 9900.
  const auto percentiles = [](const Json& samples, double total_ms) {
    std::vector<double> values = samples.get<std::vector<double>>();
    std::sort(values.begin(), values.end());
    double sum = 0;
    for (const double v : values) sum += v;
    const double seconds = (total_ms > 0 ? total_ms : sum) / 1000.0;
    // The page's clock ticks in whole milliseconds, so the mean (from the total) is the finer
    // figure for calls that take a fraction of one.
    return Json{{"mean_ms", seconds * 1000.0 / static_cast<double>(values.size())},
                {"p50_ms", values[values.size() / 2]},
                {"p99_ms", values[values.size() * 99 / 100]},
                {"calls_per_second", static_cast<double>(values.size()) / seconds}};
  };
  const Json& trips = reported["roundTrips"];
  // Sequential rows pass 0 so the sum of their samples stands for the elapsed time. Concurrent
  // calls overlap, so summing them would overstate the time; their measured total is used instead.
  const Json rows = {
      {"get_security_token, in sequence", percentiles(trips["tokenSequential"], 0)},
      {"do-nothing reply, in sequence", percentiles(trips["floorSequential"], 0)},
      {"get_security_token, all at once",
       percentiles(trips["tokenConcurrent"]["samples"],
                   trips["tokenConcurrent"]["total"].get<double>())},
      {"do-nothing reply, all at once",
       percentiles(trips["floorConcurrent"]["samples"],
                   trips["floorConcurrent"]["total"].get<double>())},
  };
  std::printf("\n%-34s %9s %9s %9s %12s\n", "bridge round trip (10,000 calls)", "mean ms", "p50 ms",
              "p99 ms", "calls/s");
  // ordered_json keeps insertion order, so rows print in the order they were written above.
  for (const auto& [name, row] : rows.items())
    std::printf("%-34s %9.3f %9.3f %9.3f %12.0f\n", name.c_str(), row["mean_ms"].get<double>(),
                row["p50_ms"].get<double>(), row["p99_ms"].get<double>(),
                row["calls_per_second"].get<double>());
  // Compares the real token command against the do-nothing floor. A mean ratio of 1.3 would mean
  // 30% more time per call than the bare bridge.
  const Json& ours = rows["get_security_token, in sequence"];
  const Json& floor = rows["do-nothing reply, in sequence"];
  std::printf(
      "in sequence: mean ratio %.2f (target for p50 <= 1.3), p99 ratio %.2f (target <= 2.0)\n",
      ours["mean_ms"].get<double>() / floor["mean_ms"].get<double>(),
      ours["p99_ms"].get<double>() / floor["p99_ms"].get<double>());
  std::ofstream(output) << Json{{"benchmark", "bridge"},
                                {"runs", runs},
                                {"base64_ms", base64},
                                {"array_ms", array},
                                {"round_trips", rows}}
                               .dump(2)
                        << "\n";
  return 0;
}
