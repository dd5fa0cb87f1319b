#pragma once
// Running the real shell on the test's virtual display: the process with its output kept in
// files, the X11 windows it maps, screenshots kept as artifacts.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"
#include "support/wait_for.hpp"

extern char** environ;

namespace corvane::testing {

namespace fs = std::filesystem;

// Runs a shell command and returns what it printed on stdout.
inline std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
      out.append(buffer.data(), n);
    ::pclose(pipe);
  }
  return out;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// A started program whose standard output and error go to files.
class Program {
 public:
  Program(const fs::path& executable, const std::map<std::string, std::string>& environment,
          const fs::path& logs)
      : out_(logs / "stdout.txt"), err_(logs / "stderr.txt") {
    // Everything the child needs is prepared before fork: between fork and exec a child of a
    // threaded process may only make async-signal-safe calls.
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
      const std::string text = *entry;
      merged[text.substr(0, text.find('='))] = text.substr(text.find('=') + 1);
    }
    for (const auto& [name, value] : environment) merged[name] = value;
    std::vector<std::string> entries;
    for (const auto& [name, value] : merged) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string program = executable.string();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::execve(program.c_str(), argv, envp.data());
      ::_exit(127);
    }
    ::close(out);
    ::close(err);
  }
  ~Program() {
    if (!exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  std::string out() const { return read_file(out_); }
  std::string err() const { return read_file(err_); }
  // The exit status once the program has ended within `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    int status = 0;
    const bool ended = wait_for(
        [&] {
          if (exited_) return true;
          if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          }
          return exited_;
        },
        limit);
    if (!ended) return std::nullopt;
    return exit_status_;
  }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int exit_status_ = -1;
};

struct Geometry {
  int width = 0, height = 0;
};

// X11 windows of a process; only mapped ones when `visible`.
inline std::vector<std::string> windows_of(pid_t pid, bool visible) {
  return lines_of(command_output("xdotool search --all " +
                                 std::string(visible ? "--onlyvisible " : "") + "--pid " +
                                 std::to_string(pid) + " --name '^Corvane$' 2>/dev/null"));
}

// The process's one shown window (its "Corvane" windows), once exactly one is shown and it is
// not `other`; empty when that does not happen within `limit`.
inline std::string wait_for_single_window(
    pid_t pid, const std::string& other = "",
    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  std::string found;
  wait_for(
      [&] {
        const auto visible = windows_of(pid, true);
        if (visible.size() == 1 && visible.front() != other) found = visible.front();
        return !found.empty();
      },
      limit);
  return found;
}

// Every mapped window of a process, menus and other pop-ups included.
inline size_t mapped_windows(pid_t pid) {
  return lines_of(command_output("xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                                 " 2>/dev/null"))
      .size();
}

// Opens the menu bar of `window` (of process `pid`) from the keyboard, waits until its first
// menu is shown, then types `keys` in it. False when no menu appeared.
inline bool use_menu_bar(pid_t pid, const std::string& window, const std::string& keys) {
  const size_t before = mapped_windows(pid);
  command_output("xdotool windowfocus --sync " + window + " key F10");
  if (!wait_for([&] { return mapped_windows(pid) > before; }, std::chrono::seconds(10)))
    return false;
  command_output("xdotool key " + keys);
  return true;
}

inline Geometry geometry_of(const std::string& window) {
  Geometry g;
  for (const auto& line :
       lines_of(command_output("xdotool getwindowgeometry --shell " + window + " 2>/dev/null"))) {
    if (line.starts_with("WIDTH=")) g.width = std::stoi(line.substr(6));
    if (line.starts_with("HEIGHT=")) g.height = std::stoi(line.substr(7));
  }
  return g;
}

// Keeps a picture of the window under test-artifacts/ in the build folder.
inline fs::path screenshot(const std::string& window, const std::string& name) {
  const fs::path folder = fs::path(CORVANE_TEST_ARTIFACTS);
  fs::create_directories(folder);
  const fs::path file = folder / (name + ".png");
  command_output("import -window " + window + " " + file.string() + " 2>/dev/null");
  return file;
}

// How many pixels of the window are close to the colour (r, g, b).
inline long pixels_near(const std::string& window, int r, int g, int b, int tolerance = 24) {
  const std::string dump =
      command_output("import -window " + window + " -depth 8 rgb:- 2>/dev/null");
  long count = 0;
  for (size_t i = 0; i + 2 < dump.size(); i += 3) {
    const int dr = static_cast<unsigned char>(dump[i]) - r,
              dg = static_cast<unsigned char>(dump[i + 1]) - g,
              db = static_cast<unsigned char>(dump[i + 2]) - b;
    if (std::abs(dr) <= tolerance && std::abs(dg) <= tolerance && std::abs(db) <= tolerance)
      ++count;
  }
  return count;
}

// The width, in pixels, from the first to the last text pixel in rows [top, bottom) of the
// window (light text on a dark page, or dark text on a light menu bar): how wide a line of text
// is drawn. 0 when the band holds no text.
enum class TextShade { light, dark };
inline int text_width(const std::string& window, int top, int bottom,
                      TextShade shade = TextShade::light) {
  const auto size = geometry_of(window);
  const std::string dump =
      command_output("import -window " + window + " -depth 8 rgb:- 2>/dev/null");
  int first = size.width, last = -1;
  for (int y = top; y < bottom && y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) {
      const size_t at = (size_t(y) * size.width + x) * 3;
      if (at + 2 >= dump.size()) continue;
      const int light = static_cast<unsigned char>(dump[at]) +
                        static_cast<unsigned char>(dump[at + 1]) +
                        static_cast<unsigned char>(dump[at + 2]);
      if (shade == TextShade::light ? light > 3 * 110 : light < 3 * 100) {
        first = std::min(first, x);
        last = std::max(last, x);
      }
    }
  return last < first ? 0 : last - first + 1;
}

// Waits until nothing listens on the server's port, as a test that needs it must; when
// something still does, the failure names it.
inline void expect_server_port_free() {
  const bool free = wait_for([] { return command_output("ss -Hltn 'sport = :8001'").empty(); },
                             std::chrono::seconds(10));
  EXPECT_TRUE(free) << "port 8001 is held before the test starts:\n"
                    << command_output("ss -Hltnp 'sport = :8001'") << command_output("ps -ef");
}

// The desktop's default handler for web, mail and phone targets, replaced by a script that
// notes each target it is given: what "open with the system" did, without a browser.
class SystemHandlerRecorder {
 public:
  explicit SystemHandlerRecorder(const fs::path& folder)
      : data_(folder / "xdg-data"), config_(folder / "xdg-config"), log_(folder / "opened.txt") {
    fs::create_directories(data_ / "applications");
    fs::create_directories(config_);
    const fs::path handler = folder / "handler.sh";
    write_file(handler, "#!/bin/sh\necho \"$1\" >> '" + log_.string() + "'\n");
    fs::permissions(handler, fs::perms::owner_all);
    std::string types, defaults;
    for (const char* scheme : {"http", "https", "mailto", "tel"}) {
      types += std::string("x-scheme-handler/") + scheme + ";";
      defaults += std::string("x-scheme-handler/") + scheme + "=recorder.desktop\n";
    }
    write_file(data_ / "applications" / "recorder.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + handler.string() +
                   " %u\nMimeType=" + types + "\n");
    write_file(config_ / "mimeapps.list", "[Default Applications]\n" + defaults);
  }
  // What a program needs in its environment to use this handler.
  std::map<std::string, std::string> environment() const {
    return {{"XDG_DATA_HOME", data_.string()}, {"XDG_CONFIG_HOME", config_.string()}};
  }
  std::vector<std::string> opened() const {
    return fs::exists(log_) ? lines_of(read_file(log_)) : std::vector<std::string>{};
  }
  const fs::path& log() const { return log_; }

 private:
  fs::path data_, config_, log_;
};

}  // namespace corvane::testing
