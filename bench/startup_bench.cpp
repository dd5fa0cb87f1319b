// Start-up, hand-over and memory of the shell against a minimal GTK + WebKitGTK program showing
// the same splash page from the same kind of URI scheme, both watched from outside on the X
// display the same way:
//   first paint  launch -> the splash window's pixels show the page's background colour
//   hand-over    the stand-in server's first successful /health answer -> main mapped, minus
//                the 800 ms pause the shell must keep
//   memory       RSS and PSS of the process tree (the analysis server apart) 1.5 s after the
//                first paint, while the splash and the hidden main window are both open
// Each is measured inside a fresh D-Bus session and without any bus.
//
//   corvane_startup_bench <installed corvane> <minimal program> <splash.html> <runs> <out.json>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

// Subtracted from the hand-over time because the shell waits this long on purpose.
constexpr auto handover_pause = 800ms;
// Delay after the first paint before memory is read, while both windows are still open.
constexpr auto settle_before_memory = 1500ms;
// The longest any single watch waits before giving up on a condition.
constexpr auto watch_limit = 60s;
// The splash is recognised by its exact 500x400 size and the main window by a width of at least
// 1000.
constexpr int splash_width = 500, splash_height = 400, main_min_width = 1000;

double seconds_since(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// --- The X display, watched from outside ----------------------------------------------------

struct SeenWindow {
  Window id;
  int width, height;
};

// Looks only at direct children of the root window that are viewable and whose name equals the
// title exactly. If the tree query fails, the result is empty.
std::vector<SeenWindow> visible_windows_named(Display* display, const char* title) {
  std::vector<SeenWindow> found;
  Window root_return, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count))
    return found;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes) ||
        attributes.map_state != IsViewable)
      continue;
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name) {
      if (std::string_view(name) == title)
        found.push_back({children[i], attributes.width, attributes.height});
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

// The page has painted when a block of the window shows its background colour (#0a0e1a): an
// unpainted window shows black, and the web view's own first frame is white.
bool shows_page_background(Display* display, Window window) {
  constexpr unsigned long background = 0x0a0e1a;
  // Samples a 4x4 block at (20, 20) of the window.
  XImage* image = XGetImage(display, window, 20, 20, 4, 4, AllPlanes, ZPixmap);
  if (!image) return false;
  bool painted = true;
  // Every pixel must be within 4 of the background in each 8-bit channel, and the loops stop at
  // the first miss. For example, 0x0b0e19 passes, but black fails because 0x0a - 0x00 = 10.
  for (int y = 0; y < 4 && painted; ++y)
    for (int x = 0; x < 4 && painted; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      for (int shift : {0, 8, 16})
        painted = painted && std::abs(static_cast<int>((pixel >> shift) & 0xff) -
                                      static_cast<int>((background >> shift) & 0xff)) <= 4;
    }
  XDestroyImage(image);
  return painted;
}

// Polls every millisecond, with the 60 s limit kept on the steady clock. It returns the
// system-clock time when the condition first held, or nullopt on timeout.
template <class Condition>
std::optional<Clock::time_point> watch(Condition condition) {
  const auto limit = std::chrono::steady_clock::now() + watch_limit;
  while (std::chrono::steady_clock::now() < limit) {
    if (condition()) return Clock::now();
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

// --- Processes --------------------------------------------------------------------------------

pid_t launch(const std::vector<std::string>& command, const std::map<std::string, std::string>& set,
             const std::vector<std::string>& unset) {
  // In the child, the environment is adjusted and stdout and stderr go to /dev/null before execvp
  // searches PATH. Exit code 127 marks a failed exec.
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& name : unset) unsetenv(name.c_str());
    for (const auto& [name, value] : set) setenv(name.c_str(), value.c_str(), 1);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 1);
    dup2(quiet, 2);
    std::vector<char*> argv;
    for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// A file's text, "" when it cannot be read (a process that has just ended, say).
std::string read_text(const fs::path& path) {
  return corvane::platform::read_file(path).value_or("");
}

std::string name_of(pid_t pid) {
  // The kernel keeps at most 15 characters of the name here; run_once truncates the program name
  // the same way so end_run can match it.
  std::string comm = read_text("/proc/" + std::to_string(pid) + "/comm");
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

// Builds a parent-to-children map from every numeric /proc entry, then walks outward from the root
// breadth-first. Parsing starts after the last ')' because the name inside the parentheses may
// itself contain spaces or parentheses; state and parent pid follow it. Entries whose stat cannot
// be read are skipped.
std::vector<pid_t> tree_of(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_text(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t parent;
    rest >> state >> parent;
    children[parent].push_back(std::stoi(name));
  }
  std::vector<pid_t> tree{root};
  for (size_t i = 0; i < tree.size(); ++i)
    for (pid_t child : children[tree[i]]) tree.push_back(child);
  return tree;
}

struct Memory {
  double rss_mib = 0, pss_mib = 0;
};

// Sums the Rss: and Pss: lines (in kB) and converts them to MiB; keys such as Pss_Anon: do not
// match exactly and are skipped with the rest of their line. An unreadable file yields zeros.
Memory memory_of(pid_t pid) {
  Memory memory;
  std::istringstream rollup(read_text("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  std::string key;
  double kib;
  std::string unit;
  while (rollup >> key) {
    if (key == "Rss:" || key == "Pss:") {
      rollup >> kib >> unit;
      (key == "Rss:" ? memory.rss_mib : memory.pss_mib) += kib / 1024;
    } else {
      rollup.ignore(1 << 20, '\n');
    }
  }
  return memory;
}

bool is_bus(const std::string& name) {
  return name.starts_with("dbus-");
}
bool is_analysis_server(const std::string& name) {
  return name.starts_with("corvane_backend");
}

// The program's own tree (the bus apart) and the analysis server's, summed.
std::pair<Memory, Memory> tree_memory(pid_t root) {
  Memory program, server;
  for (pid_t pid : tree_of(root)) {
    const std::string name = name_of(pid);
    if (is_bus(name)) continue;
    Memory& into = is_analysis_server(name) ? server : program;
    const Memory one = memory_of(pid);
    into.rss_mib += one.rss_mib;
    into.pss_mib += one.pss_mib;
  }
  return {program, server};
}

// Ends the program the way a desktop session would (SIGTERM) and waits for the whole tree.
void end_run(pid_t launched, const std::string& program_name) {
  for (pid_t pid : tree_of(launched))
    if (name_of(pid) == program_name) kill(pid, SIGTERM);
  const auto limit = std::chrono::steady_clock::now() + 20s;
  int status;
  while (waitpid(launched, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > limit) {
      for (pid_t pid : tree_of(launched)) kill(pid, SIGKILL);
    }
    std::this_thread::sleep_for(5ms);
  }
}

// --- One run ----------------------------------------------------------------------------------

struct Run {
  // The first two are seconds from launch and the hand-over is in milliseconds; each stays empty
  // when it was not observed.
  std::optional<double> splash_mapped, first_paint, handover_overhead_ms;
  Memory memory, server_memory;
};

struct Variant {
  std::string name;
  bool is_shell;
  bool with_bus;
};

Run run_once(Display* display, const Variant& variant, const std::vector<std::string>& program,
             const fs::path& home) {
  // Removed before each run so a timestamp from an earlier run is never read.
  const fs::path health_log = home / "health.log";
  fs::remove(health_log);
  std::map<std::string, std::string> set = {
      {"XDG_CONFIG_HOME", (home / "config").string()},
      {"XDG_DATA_HOME", (home / "data").string()},
      {"XDG_CACHE_HOME", (home / "cache").string()},
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
      // Keeps the splash up long enough to weigh both windows before the hand-over.
      {"CORVANE_STANDIN_READY_AFTER_MS", "3000"},
      {"CORVANE_STANDIN_HEALTH_LOG", health_log.string()},
  };
  std::vector<std::string> command = program;
  // With a bus, the program runs under its own dbus-run-session. Without one, the session address
  // points at a socket path that does not exist.
  if (variant.with_bus)
    command.insert(command.begin(), {"dbus-run-session", "--"});
  else
    set["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/bus";
  // Matches the name the kernel will report for the exec'd program (15 characters at most), which
  // end_run needs.
  const std::string program_name = fs::path(program.front()).filename().string().substr(0, 15);

  Run run;
  const auto start = Clock::now();
  const pid_t launched = launch(command, set, {"LOCALAPPDATA", "APPDATA"});
  std::optional<Window> splash;
  const auto mapped = watch([&] {
    for (const auto& window : visible_windows_named(display, "Corvane"))
      if (window.width == splash_width && window.height == splash_height) splash = window.id;
    return splash.has_value();
  });
  // Painting is only watched once the splash was found; otherwise painted copies the empty result.
  const auto painted =
      mapped ? watch([&] { return shows_page_background(display, *splash); }) : mapped;
  if (mapped) run.splash_mapped = seconds_since(start, *mapped);
  if (painted) {
    run.first_paint = seconds_since(start, *painted);
    // Memory is weighed at paint time plus 1.5 s, not 1.5 s after this line.
    std::this_thread::sleep_until(*painted + settle_before_memory);
    std::tie(run.memory, run.server_memory) = tree_memory(launched);
  }
  // Only the shell hands over to a main window, and only once its splash has painted.
  if (variant.is_shell && painted) {
    const auto main_mapped = watch([&] {
      for (const auto& window : visible_windows_named(display, "Corvane"))
        if (window.width >= main_min_width) return true;
      return false;
    });
    const std::string answered = read_text(health_log);
    if (main_mapped && !answered.empty()) {
      // The log holds nanoseconds since the epoch of the first successful /health answer. The
      // overhead is main-mapped minus that time minus 800 ms; for example, a main window mapped
      // 830 ms after the answer gives 30 ms.
      const Clock::time_point health{std::chrono::nanoseconds(std::stoll(answered))};
      run.handover_overhead_ms =
          std::chrono::duration<double, std::milli>(*main_mapped - health - handover_pause).count();
    }
  }
  end_run(launched, program_name);
  return run;
}

// --- Report -----------------------------------------------------------------------------------

struct Spread {
  double min = 0, median = 0, max = 0;
  size_t count = 0;
};

Spread spread_of(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  // For an even count the median is the lower middle value: with 4 values it is index 1. An empty
  // input gives all zeros with a count of 0.
  return {values.front(), values[(values.size() - 1) / 2], values.back(), values.size()};
}

Json json_of(const Spread& s) {
  return {{"min", s.min}, {"median", s.median}, {"max", s.max}, {"runs", s.count}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: corvane_startup_bench <corvane> <minimal program> <splash.html> <runs> "
                 "<out.json>\n";
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::cerr << "no X display\n";
    return 1;
  }
  // Windows come and go while they are inspected; a vanished one is simply skipped.
  XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });

  const std::vector<std::string> shell = {argv[1]};
  const std::vector<std::string> minimal = {argv[2], argv[3]};
  const int runs = std::atoi(argv[4]);
  const std::vector<Variant> variants = {{"shell, D-Bus session", true, true},
                                         {"minimal, D-Bus session", false, true},
                                         {"shell, no D-Bus", true, false},
                                         {"minimal, no D-Bus", false, false}};
  const fs::path work =
      fs::temp_directory_path() / ("corvane-startup-bench-" + std::to_string(getpid()));
  std::map<std::string, std::vector<Run>> results;
  // Runs runs+1 rounds, each trying all four variants in turn, so the variants interleave over
  // time.
  for (int round = 0; round <= runs; ++round) {  // round 0 warms the caches and is not counted
    for (const auto& variant : variants) {
      // Each variant keeps the same home across rounds, so config, data and cache made in round 0
      // carry over into the counted rounds.
      const fs::path home = work / variant.name;
      fs::create_directories(home);
      Run run = run_once(display, variant, variant.is_shell ? shell : minimal, home);
      if (round > 0) results[variant.name].push_back(run);
    }
  }
  fs::remove_all(work);

  // Only runs where the field has a value contribute, so count can be lower than runs.
  const auto collect = [&](const std::string& variant, auto field) {
    std::vector<double> values;
    for (const Run& run : results[variant])
      if (auto value = field(run)) values.push_back(*value);
    return spread_of(values);
  };
  const auto paint = [](const Run& r) { return r.first_paint; };
  const auto mapped = [](const Run& r) { return r.splash_mapped; };
  // Memory was read only after a paint, so runs without one are left out instead of counting as
  // zero.
  const auto pss = [](const Run& r) {
    return r.first_paint ? std::optional(r.memory.pss_mib) : std::nullopt;
  };
  const auto rss = [](const Run& r) {
    return r.first_paint ? std::optional(r.memory.rss_mib) : std::nullopt;
  };
  const auto server_pss = [](const Run& r) {
    return r.first_paint ? std::optional(r.server_memory.pss_mib) : std::nullopt;
  };
  const auto handover = [](const Run& r) { return r.handover_overhead_ms; };

  Json report = {{"benchmark", "startup"}, {"runs", runs}, {"rows", Json::array()}};
  std::printf("%-38s %26s %26s %7s\n", "", "shell min/median/max", "minimal min/median/max",
              "ratio");
  // The ratio is 0 when the minimal program has no median to divide by. Every call below passes a
  // scale of 1.
  const auto row = [&](const std::string& label, const std::string& bus, auto field, double scale) {
    const Spread ours = collect("shell, " + bus, field), theirs = collect("minimal, " + bus, field);
    const double ratio = theirs.median > 0 ? ours.median / theirs.median : 0;
    std::printf("%-38s %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %7.2f\n", (label + ", " + bus).c_str(),
                ours.min * scale, ours.median * scale, ours.max * scale, theirs.min * scale,
                theirs.median * scale, theirs.max * scale, ratio);
    report["rows"].push_back({{"measure", label},
                              {"bus", bus},
                              {"shell", json_of(ours)},
                              {"minimal", json_of(theirs)},
                              {"ratio_of_medians", ratio}});
  };
  for (const std::string bus : {"D-Bus session", "no D-Bus"}) {
    row("splash mapped (s)", bus, mapped, 1);
    row("first paint (s)", bus, paint, 1);
    row("tree PSS (MiB)", bus, pss, 1);
    row("tree RSS (MiB)", bus, rss, 1);
  }
  // Hand-over and server memory exist only for the shell, so these rows have no minimal column.
  for (const std::string bus : {"D-Bus session", "no D-Bus"}) {
    const Spread overhead = collect("shell, " + bus, handover);
    const Spread server = collect("shell, " + bus, server_pss);
    std::printf("%-38s %8.1f %8.1f %8.1f\n", ("hand-over overhead (ms), " + bus).c_str(),
                overhead.min, overhead.median, overhead.max);
    std::printf("%-38s %8.1f %8.1f %8.1f\n", ("analysis server PSS (MiB), " + bus).c_str(),
                server.min, server.median, server.max);
    report["rows"].push_back(
        {{"measure", "hand-over overhead (ms)"}, {"bus", bus}, {"shell", json_of(overhead)}});
    report["rows"].push_back(
        {{"measure", "analysis server PSS (MiB)"}, {"bus", bus}, {"shell", json_of(server)}});
  }
  std::ofstream(argv[5]) << report.dump(2) << "\n";
  XCloseDisplay(display);
  return 0;
}
