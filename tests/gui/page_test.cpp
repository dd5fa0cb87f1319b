// The shell's own machinery with pages of the test's own: the content security policy of
// embedded pages and the page interface (commands, events).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commands/command_handler.hpp"
#include "shell/shell.hpp"

namespace corvane {
namespace {

using Json = nlohmann::ordered_json;

// Runs the shell with the embedded test page in the splash window and returns what the page
// reported through the `report` command. `fixture` answers the page's `fixture` command.
Json run_page(const Json& fixture = Json::object()) {
  // Stays null unless the page calls `report`, which is how the tests tell that the page never
  // reported.
  Json reported;
  shell::ShellConfig config;
  // Set by `setup` before any page can run, so the command callback can look up windows through
  // it.
  Application* application = nullptr;
  config.setup = [&](Application& app) -> std::expected<void, std::string> {
    application = &app;
    // Only the splash window is opened here; an error opening it is handed back to
    // `run_application` as the setup's failure.
    auto window = app.open_window(splash_window_spec());
    if (!window) return std::unexpected(window.error());
    return {};
  };
  // Commands are matched in order: `report`, `fixture`, `emit_from_main`, and anything else goes
  // to the shell's own `handle_command`.
  config.command = [&](std::string_view name, const Json& arguments,
                       Window&) -> std::expected<Json, std::string> {
    if (name == "report") {
      // A later report overwrites an earlier one, so only the last call's arguments are returned.
      reported = arguments;
      // Closing both windows ends the application.
      for (const char* label : {splash_label, main_label})
        if (auto window = application->find_window(label)) window->close();
      return Json(nullptr);
    }
    if (name == "fixture") return fixture;
    // An event sent by the other window, as the core sends them.
    if (name == "emit_from_main") {
      // Sends the event `ping` with payload 3 from the main window; the policy test expects it as
      // "second:3:main" and "late:3:main".
      application->find_window(main_label)->emit("ping", 3);
      return Json(nullptr);
    }
    // Each delegated command gets a fresh default context, so no state carries from one call to
    // the next.
    CommandContext context;
    return handle_command(name, arguments, context);
  };
  // `run_application` takes a mutable `char**`, hence the writable array for the single argument.
  char program[] = "corvane_page_tests";
  char* argv[] = {program, nullptr};
  // Blocks until the application ends, which normally happens when `report` closes both windows;
  // only then is `reported` read.
  shell::run_application(std::move(config), 1, argv);
  return reported;
}

#ifdef CORVANE_POLICY_PAGE
TEST(EmbeddedPage, PolicyAdmitsOnlyTheHashedScriptAndTheNoncedStyle) {
  const Json result = run_page();
  ASSERT_TRUE(result.is_object()) << "the page never reported";
  // Only the style element carrying the nonce takes effect, giving the colour rgb(1, 2, 3).
  EXPECT_EQ(result["nonceStyle"], "rgb(1, 2, 3)");
  EXPECT_NE(result["plainStyle"], "rgb(4, 5, 6)") << "a style element without the nonce is blocked";
  EXPECT_NE(result["attributeStyle"], "rgb(7, 8, 9)") << "style attributes are blocked";
  EXPECT_FALSE(result["earlyScript"].get<bool>())
      << "an inline script other than the hashed one is blocked";
  // The policy is checked as a prefix, a middle part and a suffix, so the test never fixes the
  // script hash or the nonce value.
  const std::string policy = result["policy"].get<std::string>();
  EXPECT_TRUE(policy.starts_with(
      "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval' 'sha256-"))
      << policy;
  EXPECT_NE(policy.find("; style-src 'self' 'unsafe-inline' 'nonce-"), std::string::npos) << policy;
  EXPECT_TRUE(
      policy.ends_with("'; img-src 'self' data: blob: http://localhost:8001; connect-src 'self' "
                       "http://localhost:8001 ws://localhost:8001; font-src 'self' data:"))
      << policy;

  EXPECT_EQ(result["bridge"], "object");
  EXPECT_EQ(result["app"], (Json{{"name", "Corvane"}, {"version", "1.2.0"}}));
  EXPECT_EQ(result["unknown"], "command no_such_command not found");
  // Events arrive in order, tagged with their payload and the sending window's label; the main
  // window's event (payload 3) also reaches the late listener.
  EXPECT_EQ(result["events"], (Json{"first:1:splashscreen", "second:1:splashscreen",
                                    "second:2:splashscreen", "second:3:main", "late:3:main"}))
      << "an unlistened handler hears nothing, a late one nothing from before";
  const Json& ids = result["listenerIds"];
  // Three listeners were registered, and each must get its own numeric id.
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_TRUE(ids[0].is_number() && ids[1].is_number() && ids[2].is_number()) << ids;
  EXPECT_TRUE(ids[0] != ids[1] && ids[1] != ids[2] && ids[0] != ids[2]) << ids;
}

#endif

#ifdef CORVANE_SERVICES_PAGE
namespace fs = std::filesystem;

// Returns only stdout of the shell command; stderr still goes to the test's own stream.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// Answers the page's dialogs with the keyboard, as a user would: each step waits for its
// dialog to be shown and focused; a dialog that never comes fails the test.
void answer_dialogs(const fs::path& chosen) {
  // Waits up to 30 s for a visible window whose title is exactly `title`, takes the first id,
  // trims the trailing newline and focuses it. A missing dialog records a failure and skips only
  // its own keystrokes; the later steps still wait for theirs.
  const auto window = [](const std::string& title) {
    std::string id =
        run("timeout 30 xdotool search --sync --onlyvisible --name '^" + title + "$' | head -1");
    id.erase(id.find_last_not_of('\n') + 1);
    if (id.empty()) {
      ADD_FAILURE() << "the dialog \"" << title << "\" never came";
      return false;
    }
    run("xdotool windowfocus --sync " + id + " 2>/dev/null");
    return true;
  };
  // ctrl+l opens the location field of the file chooser, so the full path of `chosen` can be typed
  // in.
  if (window("Pick a data file"))
    run("xdotool key ctrl+l && xdotool type '" + chosen.string() + "' && xdotool key Return");
  // Escape cancels the chooser, which the page reports as null in `cancelled`.
  if (window("Pick nothing")) run("xdotool key Escape");
  if (window("Question for the test")) run("xdotool key Escape");
  // alt+y answers yes, giving `askedYes` true; alt+o below gives `confirmed` true.
  if (window("Question answered yes")) run("xdotool key alt+y");
  if (window("Confirmation answered OK")) run("xdotool key alt+o");
  // Every file of the folder the dialog opens in, then that folder itself.
  if (window("Pick several")) run("xdotool key ctrl+a Return");
  // Return accepts the folder the dialog opens in, expected to be `dir/several`.
  if (window("Pick a folder")) run("xdotool key Return");
  // Return accepts the dialog's proposed name, expected to be `dir/new-data.csv`.
  if (window("Save the data")) run("xdotool key Return");
}

TEST(ServicesPage, FileSystemOpenerWindowQueriesRefusalsAndDialogs) {
  // The process id in the name keeps concurrent runs from sharing a folder.
  const fs::path dir =
      fs::temp_directory_path() / ("corvane-services-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  { std::ofstream(dir / "samples.txt") << "d18O\n"; }
  fs::create_directories(dir / "several");
  for (const char* name : {"a.csv", "b.csv"}) std::ofstream(dir / "several" / name) << "x\n";

  // The system's handler for web, mail and phone targets is a script that notes what it opened.
  const fs::path handler_log = dir / "opened.txt";
  const fs::path data = dir / "xdg-data", config = dir / "xdg-config";
  fs::create_directories(data / "applications");
  fs::create_directories(config);
  {
    std::ofstream(dir / "handler.sh")
        << "#!/bin/sh\necho \"$1\" >> '" << handler_log.string() << "'\n";
  }
  // The script must be executable, because the desktop entry runs it directly with the target as
  // `$1`.
  fs::permissions(dir / "handler.sh", fs::perms::owner_all);
  {
    std::ofstream(data / "applications" / "recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec="
        << (dir / "handler.sh").string()
        << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;\n";
  }
  {
    // Only https, mailto and tel get the recorder as their default handler.
    std::ofstream(config / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=recorder.desktop\n"
           "x-scheme-handler/mailto=recorder.desktop\nx-scheme-handler/tel=recorder.desktop\n";
  }
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);

  // The dialogs must be answered from another thread, because `run_page` holds this one in the
  // application's loop until the page reports.
  std::thread user([&] { answer_dialogs(dir / "samples.txt"); });
  // `dir` is the value the page's `fixture` command returns, so the page works inside this folder.
  const Json r = run_page({{"dir", dir.string()}});
  user.join();
  ASSERT_TRUE(r.is_object()) << "the page never reported";

  EXPECT_EQ(r["bytes"], (Json{0, 255, 1, 128, 10}));
  EXPECT_EQ(r["text"], "é\r\nline");
  EXPECT_EQ(r["listing"], (Json{"b/", "moved.txt", "text.txt"}));
  EXPECT_TRUE(r["existsBefore"].get<bool>());
  EXPECT_FALSE(r["existsAfter"].get<bool>());
  EXPECT_EQ(r["missing"]["error"], "No such file or directory (os error 2)");
  EXPECT_EQ(r["removeNonEmpty"]["error"], "Directory not empty (os error 39)");
  EXPECT_TRUE(r["removedTree"].get<bool>());

  // Each allowed target comes back as a value rather than an error.
  for (const char* allowed : {"https://ab", "mailto:ab", "tel:12"})
    EXPECT_TRUE(r["opener"][allowed].contains("value"))
        << allowed << ": " << r["opener"][allowed].dump();
  // Refused targets: hosts too short, a host starting with a hyphen, an upper-case scheme, bare
  // paths, file and ftp URLs.
  for (const char* refused : {"https://a", "mailto:a", "https://-x.org", "HTTPS://example.org",
                              "/etc/passwd", "file:///etc/passwd", "ftp://example.org"})
    EXPECT_EQ(r["opener"][refused]["error"], std::string("opening ") + refused + " is not allowed");
  // Only the three allowed targets reached the system's handler.
  ASSERT_TRUE([&] {
    // Polls for up to 5 s (500 tries, 10 ms apart) until the log holds at least three lines.
    for (int i = 0; i < 500; ++i) {
      std::ifstream log(handler_log);
      std::string content((std::istreambuf_iterator<char>(log)), {});
      if (std::count(content.begin(), content.end(), '\n') >= 3) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }());
  std::ifstream log(handler_log);
  std::vector<std::string> opened;
  for (std::string line; std::getline(log, line);) opened.push_back(line);
  // Sorted because the handler processes may write to the log in any order.
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (std::vector<std::string>{"https://ab", "mailto:ab", "tel:12"}));

  const Json& w = r["window"];
  EXPECT_EQ(w["title"], "Corvane");
  EXPECT_EQ(w["innerSize"], (Json{{"width", 500}, {"height", 400}}));
  EXPECT_EQ(w["scaleFactor"], 1);
  EXPECT_FALSE(w["isDecorated"].get<bool>());
  EXPECT_FALSE(w["isResizable"].get<bool>());
  EXPECT_FALSE(w["isMaximizable"].get<bool>());
  EXPECT_TRUE(w["isVisible"].get<bool>());
  EXPECT_FALSE(w["isFullscreen"].get<bool>());
  EXPECT_FALSE(w["isMinimized"].get<bool>());
  EXPECT_EQ(w["primaryMonitor"]["size"], (Json{{"width", 1920}, {"height", 1080}}));
  EXPECT_EQ(w["availableMonitors"].size(), 1u);
  // Centred on the 1920 x 1080 screen.
  EXPECT_EQ(w["innerPosition"], (Json{{"x", (1920 - 500) / 2}, {"y", (1080 - 400) / 2}}));
  EXPECT_TRUE(w["theme"] == "light" || w["theme"] == "dark");

  // Every command the page lists as refused must report that it is not enabled; an empty list
  // passes without checks.
  for (const auto& [name, outcome] : r["refused"].items())
    EXPECT_EQ(outcome["error"], name + " is not enabled");
  for (const auto& [name, outcome] : r["absent"].items())
    EXPECT_EQ(outcome["error"], "command " + name + " not found");
  EXPECT_EQ(r["absentInterfaces"], Json::array());
  EXPECT_EQ(r["notificationPermission"], "denied");
  EXPECT_EQ(r["bridgePermission"], "denied");

  // One expected type error per misused argument, each worded by the shell's argument parsing.
  const Json ill_typed{
      {"readFile", {{"error", "invalid type: integer `1`, expected a string"}}},
      {"mkdir", {{"error", "invalid type: string \"yes\", expected a boolean"}}},
      {"readDir", {{"error", "invalid type: map, expected a string"}}},
      {"dialog", {{"error", "invalid type: string \"many\", expected a boolean"}}},
      {"message", {{"error", "invalid type: integer `7`, expected a string"}}},
      {"filters", {{"error", "invalid type: string \"csv\", expected a sequence"}}},
      {"command", {{"error", "invalid type: integer `42`, expected a string"}}},
  };
  EXPECT_EQ(r["illTyped"], ill_typed);
  // A string result shows that the ill-typed calls did not stop the shell from answering.
  EXPECT_TRUE(r["afterIllTyped"].is_string()) << "the shell answers the next call";

  EXPECT_EQ(r["chosen"], (dir / "samples.txt").string());
  EXPECT_EQ(r["cancelled"], nullptr);
  EXPECT_EQ(r["asked"], false);
  EXPECT_EQ(r["askedYes"], true);
  EXPECT_EQ(r["confirmed"], true);
  EXPECT_EQ(r["several"],
            (Json{(dir / "several" / "a.csv").string(), (dir / "several" / "b.csv").string()}));
  EXPECT_EQ(r["folder"], (dir / "several").string());
  EXPECT_EQ(r["saveAs"], (dir / "new-data.csv").string());
  std::error_code ignored;  // the web process may still be writing its data folder
  fs::remove_all(dir, ignored);
}
#endif

}  // namespace
}  // namespace corvane
