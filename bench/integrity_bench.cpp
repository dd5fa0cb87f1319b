// Integrity check of a large server executable against `openssl dgst -sha256` of the same file,
// side by side, page cache warm. Prints a table and writes JSON.
//   corvane_integrity_bench [size in MiB] [runs] [output.json]
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "backend/integrity.hpp"
#include "platform/log.hpp"
#include "platform/sha256.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Elapsed time in seconds as a double, on the steady clock.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The timing includes starting the shell and the openssl process, not only the hash. The path is
// wrapped in single quotes so spaces in it are kept, and a non-zero exit throws.
double run_openssl(const fs::path& file) {
  const auto start = Clock::now();
  const std::string command = "openssl dgst -sha256 '" + file.string() + "' > /dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl failed");
  return seconds_since(start);
}

struct Summary {
  double min, median, max;
};

// The median is index size/2; with the default 5 runs that is the third-fastest run.
Summary summarise(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2], values.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mebibytes = argc > 1 ? std::stoul(argv[1]) : 512;
  const int runs = argc > 2 ? std::stoi(argv[2]) : 5;
  const std::string output = argc > 3 ? argv[3] : "bench-integrity.json";

  // Builds the layout that verify_backend_integrity searches through app_dir: the server under
  // binaries/ and the manifest at the root.
  const fs::path app = fs::temp_directory_path() / "corvane-integrity-bench";
  fs::create_directories(app / "binaries");
  const fs::path server = app / "binaries" / corvane::platform_server_names().target_qualified;
  {
    std::ofstream out(server, std::ios::binary);
    // Seed 42 makes every run write the same bytes. A block is 2^17 eight-byte words, which is 1
    // MiB. The loop writes mebibytes<<20 bytes one block at a time, so 512 MiB takes 512 blocks.
    std::mt19937_64 random(42);
    std::vector<uint64_t> block(1 << 17);
    for (size_t written = 0; written < mebibytes << 20; written += block.size() * 8) {
      for (auto& word : block) word = random();
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(block.size() * 8));
    }
  }
  // The manifest records the file's own digest, so verification is expected to succeed and the
  // whole check is timed. value() throws if hashing fails.
  std::ofstream(app / "backend.manifest.json")
      << "{\"sha256\":\"" << corvane::platform::sha256_file(server).value() << "\"}";

  corvane::BackendSettings settings;
  settings.app_dir = [&] { return app; };
  corvane::log::set_sink([](corvane::log::Stream, std::string_view) {});

  // Warm the page cache, then alternate the two so that both see the same machine state.
  run_openssl(server);
  std::vector<double> ours, theirs;
  // Each round runs our check and then openssl, alternating so both see similar machine state.
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    if (!corvane::verify_backend_integrity(settings))
      throw std::runtime_error("verification failed");
    ours.push_back(seconds_since(start));
    theirs.push_back(run_openssl(server));
  }
  fs::remove_all(app);

  const Summary a = summarise(ours), b = summarise(theirs);
  const double mib = static_cast<double>(mebibytes);
  std::printf("%-28s %10s %10s %10s %12s\n", "integrity check", "min s", "median s", "max s",
              "MiB/s (med)");
  std::printf("%-28s %10.3f %10.3f %10.3f %12.0f\n", "verify_backend_integrity", a.min, a.median,
              a.max, mib / a.median);
  std::printf("%-28s %10.3f %10.3f %10.3f %12.0f\n", "openssl dgst -sha256", b.min, b.median, b.max,
              mib / b.median);
  // Seconds of openssl divided by ours equals our throughput divided by openssl's. For example,
  // 1.2 s against 1.0 s gives 1.2, and anything at or above 1.0 meets the target.
  const double ratio = b.median / a.median;
  std::printf("throughput ratio (ours / openssl, median): %.3f  target >= 1.0\n", ratio);

  nlohmann::ordered_json report = {
      {"benchmark", "integrity"},
      {"size_mib", mebibytes},
      {"runs", runs},
      {"ours_seconds", {{"min", a.min}, {"median", a.median}, {"max", a.max}}},
      {"openssl_seconds", {{"min", b.min}, {"median", b.median}, {"max", b.max}}},
      {"throughput_ratio", ratio},
      {"target", ">= 1.0"}};
  std::ofstream(output) << report.dump(2) << "\n";
  return 0;
}
