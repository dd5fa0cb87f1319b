#pragma once
// Shared fixtures: captured log lines, temporary folders, environment variables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "backend/settings.hpp"
#include "platform/log.hpp"

namespace corvane::testing {

// Collects log lines instead of printing them, for as long as it lives.
class LogCapture {
 public:
  struct Line {
    log::Stream stream;
    std::string text;
  };
  LogCapture() {
    log::set_sink([this](log::Stream stream, std::string_view line) {
      std::lock_guard guard(mutex_);
      lines_.push_back({stream, std::string(line)});
    });
  }
  ~LogCapture() { log::set_sink({}); }
  std::vector<std::string> out() const { return of(log::Stream::out); }
  std::vector<std::string> err() const { return of(log::Stream::err); }
  std::vector<Line> all() const {
    std::lock_guard guard(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard guard(mutex_);
    lines_.clear();
  }

 private:
  std::vector<std::string> of(log::Stream stream) const {
    std::lock_guard guard(mutex_);
    std::vector<std::string> result;
    for (const auto& line : lines_)
      if (line.stream == stream) result.push_back(line.text);
    return result;
  }
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

// A fresh folder removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("corvane-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rest) const { return path_ / rest; }

 private:
  std::filesystem::path path_;
};

// Sets (or unsets) an environment variable for the life of the guard.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(name, value);
  }
  ~EnvVar() { set(name_, old_); }

 private:
  static void set(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
    _putenv_s(name, value ? value->c_str() : "");  // an empty value removes the variable
#else
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
#endif
  }

  const char* name_;
  std::optional<std::string> old_;
};

#ifndef _WIN32
// Makes writes past `bytes` fail with "File too large", as a full disk would, even for root.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, SIG_DFL);
  }

 private:
  rlimit old_{};
};

// Whether a process still runs (a zombie does not: it runs nothing and holds no port).
// Server names unique to this test run: stopping a server ends every process bearing its
// name, and tests running side by side (the end-to-end tests' real stand-in server among them)
// must not end each other's servers.
inline ServerNames unique_server_names() {
  const std::string run = std::to_string(::getpid());
  return ServerNames{"corvane_backend-test" + run + "-x86_64-unknown-linux-gnu",
                     "corvane_backend-test" + run};
}

inline bool process_alive(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// The running processes whose executable file lies inside `folder`: a test's own installed
// copies, found without touching any other process that bears the same file name.
inline std::vector<pid_t> processes_running_from(const std::filesystem::path& folder) {
  std::error_code error;
  const std::string prefix = std::filesystem::weakly_canonical(folder, error).string() + "/";
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto executable = std::filesystem::read_symlink(entry.path() / "exe", error);
    if (error || !executable.string().starts_with(prefix)) continue;
    if (process_alive(std::stol(name))) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}
#endif

inline void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream buffer;
  buffer << file.rdbuf();
  return buffer.str();
}

}  // namespace corvane::testing
