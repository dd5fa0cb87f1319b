// A helper process for the Windows tests, steered by its environment:
// - REPORT_FILE: writes what it was started with (token, network mode, working folder) there;
// - HOLD_CHILD: starts that program tied to its own life, as the shell starts the server, and
//   writes the child's process id to REPORT_FILE instead;
// - CLAIM_INSTANCE: tries to become the user's one instance and writes the outcome to
//   REPORT_FILE instead;
// - STAY_RUNNING: then waits to be ended.
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/process.hpp"
#include "platform/single_instance.hpp"

namespace {

std::string variable(const char* name) {
  char buffer[4096];
  const DWORD length = GetEnvironmentVariableA(name, buffer, sizeof buffer);
  return length ? std::string(buffer, length)
                : (GetLastError() == ERROR_ENVVAR_NOT_FOUND ? "<unset>" : "");
}

void report(const std::string& file, const std::string& content) {
  std::ofstream(file + ".tmp") << content;
  MoveFileExA((file + ".tmp").c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int main() {
  const std::string report_file = variable("REPORT_FILE");
  if (const std::string held = variable("HOLD_CHILD"); held != "<unset>") {
    // The child only stays running.
    SetEnvironmentVariableA("HOLD_CHILD", nullptr);
    SetEnvironmentVariableA("REPORT_FILE", nullptr);
    corvane::platform::SpawnRequest request;
    request.program = held;
    request.ends_with_this_process = true;
    auto child = corvane::platform::spawn(request);
    report(report_file, child ? std::to_string(child->id()) : "error: " + child.error());
  } else if (variable("CLAIM_INSTANCE") != "<unset>") {
    using Outcome = corvane::platform::InstanceLaunch::Outcome;
    // Static: a claim made is held while the helper stays running.
    static const auto launch =
        corvane::platform::claim_single_instance({}, "", nullptr, std::chrono::seconds(5));
    report(report_file, launch.outcome == Outcome::claimed ? "claimed"
                        : launch.outcome == Outcome::another_runs
                            ? "another_runs: " + launch.detail
                            : "unavailable: " + launch.detail);
  } else if (report_file != "<unset>") {
    char folder[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, folder);
    report(report_file, variable("CORVANE_SECURITY_TOKEN") + "\n" +
                            variable("CORVANE_NETWORK_MODE") + "\n" + folder + "\n");
  }
  if (variable("STAY_RUNNING") != "<unset>") Sleep(INFINITE);
  return 0;
}
