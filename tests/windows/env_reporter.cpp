// A stand-in server for the Windows tests: writes what it was started with (token, network
// mode, working folder) to the file named by REPORT_FILE, then waits to be ended if
// STAY_RUNNING is set.
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string variable(const char* name) {
  char buffer[4096];
  const DWORD length = GetEnvironmentVariableA(name, buffer, sizeof buffer);
  return length ? std::string(buffer, length)
                : (GetLastError() == ERROR_ENVVAR_NOT_FOUND ? "<unset>" : "");
}

}  // namespace

int main() {
  const std::string report = variable("REPORT_FILE");
  if (report != "<unset>") {
    char folder[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, folder);
    std::ofstream(report + ".tmp") << variable("CORVANE_SECURITY_TOKEN") << "\n"
                                   << variable("CORVANE_NETWORK_MODE") << "\n"
                                   << folder << "\n";
    MoveFileExA((report + ".tmp").c_str(), report.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  if (variable("STAY_RUNNING") != "<unset>") Sleep(INFINITE);
  return 0;
}
