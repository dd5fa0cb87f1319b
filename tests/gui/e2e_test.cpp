// The installed application with the stand-in analysis server, end to end: start-up, the
// server's interface driving the native commands, failure paths, quit and restart, and the
// configuration states of a first and a second launch.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "gui/gui_harness.hpp"
#include "platform/process.hpp"

namespace corvane {
namespace {

using nlohmann::json;
using testing::Program;
using testing::wait_for;
namespace fs = std::filesystem;

const std::string server_name = "corvane_backend-x86_64-unknown-linux-gnu";
const fs::path installed_app = fs::path(CORVANE_E2E_PREFIX) / "lib" / "corvane";

// Talks to the stand-in server as a test and as an outside client would.
struct StandIn {
  httplib::Client http{"127.0.0.1", 8001};
  json get(const std::string& path, const httplib::Headers& headers = {}) {
    auto res = http.Get(path, headers);
    return res && res->status < 500 ? json::parse(res->body, nullptr, false) : json();
  }
  int status(const std::string& path, const httplib::Headers& headers = {}) {
    auto res = http.Get(path, headers);
    return res ? res->status : 0;
  }
  void act(const json& action) { http.Post("/api/ui/actions", action.dump(), "application/json"); }
  // The first activity entry named `action`, once the interface has logged it.
  std::optional<json> activity(const std::string& action,
                               std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::optional<json> found;
    wait_for(
        [&] {
          for (const auto& entry : get("/api/ui/activity"))
            if (entry.value("action", "") == action) found = entry;
          return found.has_value();
        },
        limit);
    return found;
  }
};

bool server_running() {
  return !testing::command_output("pgrep -x -f '.*/" + server_name + "'").empty();
}

class Installed : public ::testing::Test {
 protected:
  testing::TempDir root;
  testing::TempDir user;
  fs::path app = root / "corvane";

  Installed() {
    fs::copy(installed_app, app, fs::copy_options::recursive);
    platform::end_processes_named(server_name);
  }
  ~Installed() override { platform::end_processes_named(server_name); }

  std::unique_ptr<Program> start(const fs::path& folder) {
    static int run = 0;
    const fs::path logs = root / ("run" + std::to_string(++run));
    fs::create_directories(logs);
    return std::make_unique<Program>(
        folder / "corvane",
        std::map<std::string, std::string>{{"LOCALAPPDATA", user.path().string()},
                                           {"XDG_DATA_HOME", (user / "data").string()}},
        logs);
  }
  std::unique_ptr<Program> start() { return start(app); }

  std::string main_window(Program& shell) {
    std::string found;
    wait_for(
        [&] {
          // The splash gone and main shown: one mapped window, main's width.
          const auto visible = testing::windows_of(shell.pid(), true);
          if (visible.size() == 1 && testing::geometry_of(visible.front()).width == 1400)
            found = visible.front();
          return !found.empty();
        },
        std::chrono::seconds(30));
    return found;
  }
  static void no_token_in_logs(Program& shell, const std::string& token) {
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(shell.out().find(token), std::string::npos);
    EXPECT_EQ(shell.err().find(token), std::string::npos);
  }
  // The token the stand-in was started with, read from its environment.
  static std::string server_token() {
    const auto pid = testing::command_output("pgrep -x -f '.*/" + server_name + "' | head -1");
    const std::string environ =
        testing::read_file("/proc/" + pid.substr(0, pid.find('\n')) + "/environ");
    const auto at = environ.find("CORVANE_SECURITY_TOKEN=");
    return at == std::string::npos ? "" : environ.substr(at + 23, environ.find('\0', at) - at - 23);
  }
};

TEST_F(Installed, HappyPathDrivesTheServerThroughTheNativeCommands) {
  auto shell = start();
  StandIn server;
  ASSERT_TRUE(server.activity("token-verified").has_value()) << shell->out() << shell->err();
  const std::string token = server_token();
  EXPECT_EQ(server.get("/health")["network_mode"], "standard");
  const std::string main = main_window(*shell);
  ASSERT_FALSE(main.empty());

  // A menu item reaches the page's handler.
  testing::command_output("xdotool windowfocus --sync " + main +
                          " key --delay 100 F10 Down Return");
  EXPECT_TRUE(server.activity("menuHandlers.newProject").has_value());

  // An outside client asks, is accepted through the native commands, is served, is revoked.
  server.http.Post("/api/clients/request-access",
                   R"({"client_id":"lab/pc 7","name":"Spectrometer PC"})", "application/json");
  const httplib::Headers as_client{{"X-Client-Id", "lab/pc 7"}};
  EXPECT_EQ(server.status("/api/clients/samples", as_client), 403);
  EXPECT_TRUE(wait_for([&] {
    return server.get("/api/local/pending-authorizations", {{"X-Corvane-Token", token}}).size() ==
           1;
  }));
  server.act({{"do", "accept"}, {"client_id", "lab/pc 7"}});
  const auto accepted = server.activity("client-accept");
  ASSERT_TRUE(accepted.has_value());
  EXPECT_TRUE((*accepted)["granted"].get<bool>());
  EXPECT_EQ(server.status("/api/clients/samples", as_client), 200);
  server.act({{"do", "revoke"}, {"client_id", "lab/pc 7"}});
  const auto revoked = server.activity("client-revoked");
  ASSERT_TRUE(revoked.has_value());
  EXPECT_TRUE((*revoked)["revoked"].get<bool>()) << "the id with a slash stayed one path segment";
  EXPECT_EQ(server.status("/api/clients/samples", as_client), 403);
  testing::screenshot(main, "e2e-main-fr");

  // Closing the window stops the server.
  testing::command_output(std::string(CLOSE_WINDOW_PATH) + " " + main);
  EXPECT_EQ(shell->wait_exit(), 0);
  EXPECT_FALSE(server_running());
  no_token_in_logs(*shell, token);
}

TEST_F(Installed, FailuresEndOnTheSplashAndNeverShowMain) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> break_it;
    std::string error_line;
  };
  const fs::path server = fs::path("binaries") / server_name;
  const auto rewrite_manifest = [&](const fs::path& folder) {
    testing::write_file(
        folder / "backend.manifest.json",
        R"({"sha256":")" +
            testing::command_output("sha256sum " + (folder / server).string()).substr(0, 64) +
            "\"}");
  };
  const Case cases[] = {
      {"missing", [&](const fs::path& f) { fs::remove(f / server); },
       "Erreur au lancement de FastAPI: Backend introuvable (ni standalone ni onefile) dans "},
      {"tampered", [&](const fs::path& f) { std::ofstream(f / server, std::ios::app) << "x"; },
       "[Integrity] HASH INVALIDE — backend modifié ou corrompu."},
      {"no-manifest", [&](const fs::path& f) { fs::remove(f / "backend.manifest.json"); },
       "[Integrity] backend.manifest.json introuvable."},
      {"never-answers",
       [&](const fs::path& f) {
         fs::copy_file(FAKE_SERVER_PATH, f / server, fs::copy_options::overwrite_existing);
         rewrite_manifest(f);
       },
       "Erreur au démarrage du serveur: Le serveur n'a pas pu démarrer dans le temps imparti"},
      {"exits-at-once",
       [&](const fs::path& f) {
         fs::copy_file("/bin/false", f / server, fs::copy_options::overwrite_existing);
         rewrite_manifest(f);
       },
       "Erreur au démarrage du serveur: Le serveur n'a pas pu démarrer dans le temps imparti"},
  };
  // All at once: the two that wait for the server take the full forty attempts.
  std::vector<std::unique_ptr<Program>> shells;
  for (const auto& c : cases) {
    const fs::path folder = root / c.name;
    fs::copy(installed_app, folder, fs::copy_options::recursive);
    c.break_it(folder);
    shells.push_back(start(folder));
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(
        wait_for([&] { return shells[i]->err().find(cases[i].error_line) != std::string::npos; },
                 std::chrono::seconds(60)))
        << cases[i].name << ": " << shells[i]->err() << "\nstdout:\n"
        << shells[i]->out()
        << "\nalive: " << !shells[i]->wait_exit(std::chrono::milliseconds(1)).has_value();
    EXPECT_EQ(testing::windows_of(shells[i]->pid(), true).size(), 1u)
        << cases[i].name << ": only the splash shows";
  }
}

TEST_F(Installed, QuitAndRelaunchLeaveNoServerBehind) {
  {
    auto shell = start();
    StandIn server;
    ASSERT_TRUE(server.activity("token-verified").has_value()) << shell->err();
    const std::string main = main_window(*shell);
    // Fichier, then up to its last item, Quitter.
    testing::command_output("xdotool windowfocus --sync " + main +
                            " key --delay 100 F10 Up Return");
    EXPECT_EQ(shell->wait_exit(), 0);
    EXPECT_NE(shell->out().find("Menu: Quitter\n"), std::string::npos);
    EXPECT_FALSE(server_running());
  }

  auto shell = start();
  StandIn server;
  ASSERT_TRUE(server.activity("token-verified").has_value());
  const std::string first_token = server_token();
  server.act({{"do", "invoke"}, {"command", "relaunch_app"}});
  EXPECT_EQ(shell->wait_exit(), 0);
  EXPECT_NE(shell->out().find("[Command] relaunch_app\n"), std::string::npos);

  // The new instance starts its own server, whose log is fresh, and its token works there.
  StandIn fresh;
  ASSERT_TRUE(fresh.activity("token-verified", std::chrono::seconds(40)).has_value());
  const std::string second_token = server_token();
  EXPECT_NE(first_token, second_token);
  const auto instance = testing::command_output("pgrep -x -f '" + (app / "corvane").string() + "'");
  ASSERT_FALSE(instance.empty());
  ::kill(std::stoi(instance), SIGTERM);  // a session ending closes the windows
  EXPECT_TRUE(wait_for([] { return !server_running(); }));
  no_token_in_logs(*shell, first_token);
}

TEST_F(Installed, FirstAndSecondLaunchInEnglishThenFrench) {
  testing::write_file(app / "config.json", R"({"language": "en", "network_mode": "isolated"})");
  for (const std::string expected : {"first", "second", "french"}) {
    auto shell = start();
    StandIn server;
    ASSERT_TRUE(server.activity("token-verified").has_value()) << expected << shell->err();
    const std::string main = main_window(*shell);
    ASSERT_FALSE(main.empty());
    const auto out = testing::lines_of(shell->out());
    if (expected == "first") {
      EXPECT_EQ(out[0], "[Config] Config bundle trouvee: " + (app / "config.json").string());
      EXPECT_EQ(out[1], "[Config] Premier lancement - config bundle (en)");
      EXPECT_EQ(server.get("/health")["network_mode"], "isolated");
      testing::screenshot(main, "e2e-main-en");
      server.act({{"do", "invoke"}, {"command", "get_app_language"}});
      EXPECT_EQ((*server.activity("invoked:get_app_language"))["value"], "en");
    } else if (expected == "second") {
      EXPECT_EQ(out[0], "[Config] Loaded language: en");
      server.act(
          {{"do", "invoke"}, {"command", "set_app_language"}, {"args", {{"language", "fr"}}}});
      EXPECT_EQ((*server.activity("invoked:set_app_language"))["value"], "fr");
    } else {
      EXPECT_EQ(out[0], "[Config] Loaded language: fr");
      EXPECT_EQ(out[1], "[Startup] Language: fr");
    }
    testing::command_output(std::string(CLOSE_WINDOW_PATH) + " " + main);
    EXPECT_EQ(shell->wait_exit(), 0);
  }
}

}  // namespace
}  // namespace corvane
