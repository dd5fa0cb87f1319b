// The installed application with the stand-in analysis server, end to end: start-up, the
// server's interface driving the native commands, failure paths, quit and restart, and the
// configuration states of a first and a second launch.
#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <nlohmann/json.hpp>

#include "gui/gui_harness.hpp"
#include "platform/process.hpp"
#include "platform/sha256.hpp"

namespace corvane {
namespace {

using nlohmann::json;
using testing::Program;
using testing::wait_for;
namespace fs = std::filesystem;

const std::string server_name = "corvane_backend-x86_64-unknown-linux-gnu";
const fs::path installed_app = fs::path(CORVANE_E2E_PREFIX) / "lib" / "corvane";

// The processes running `executable` from this test's own installed copies (never another
// process of the same name: the running application's, another test's).
std::vector<pid_t> running_under(const fs::path& root, const std::string& executable) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const pid_t pid : testing::processes_running_from(root))
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).filename() == executable)
      found.push_back(pid);
  return found;
}

std::vector<pid_t> servers_under(const fs::path& root) {
  return running_under(root, server_name);
}

// The token a stand-in was started with, read from its environment.
std::string token_of(pid_t server) {
  const std::string environ = testing::read_file("/proc/" + std::to_string(server) + "/environ");
  const auto at = environ.find("CORVANE_SECURITY_TOKEN=");
  return at == std::string::npos ? "" : environ.substr(at + 23, environ.find('\0', at) - at - 23);
}

// Talks to the stand-in server as a test and as an outside client would. Its test hooks (the
// page's action queue and activity log) need the token, as anything that makes the page act.
struct StandIn {
  explicit StandIn(fs::path root) : root(std::move(root)) {}
  fs::path root;
  httplib::Client http{"127.0.0.1", 8001};
  std::string token() const {
    const auto servers = servers_under(root);
    return servers.empty() ? "" : token_of(servers.front());
  }
  httplib::Headers with_token() const { return {{"X-Corvane-Token", token()}}; }
  json get(const std::string& path, const httplib::Headers& headers = {}) {
    auto res = http.Get(path, headers);
    return res && res->status < 500 ? json::parse(res->body, nullptr, false) : json();
  }
  int status(const std::string& path, const httplib::Headers& headers = {}) {
    auto res = http.Get(path, headers);
    return res ? res->status : 0;
  }
  void act(const json& action) {
    http.Post("/api/ui/actions", with_token(), action.dump(), "application/json");
  }
  // The first activity entry named `action`, once the interface has logged it.
  std::optional<json> activity(const std::string& action,
                               std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::optional<json> found;
    wait_for(
        [&] {
          for (const auto& entry : get("/api/ui/activity", with_token()))
            if (entry.is_object() && entry.value("action", "") == action) found = entry;
          return found.has_value();
        },
        limit);
    return found;
  }
};

class Installed : public ::testing::Test {
 protected:
  testing::TempDir root;
  testing::TempDir user;
  fs::path app = root / "corvane";

  Installed() {
    fs::copy(installed_app, app, fs::copy_options::recursive);
    testing::expect_server_port_free();
  }
  // Whatever a test left running of its own copies (a shell, a server) ends with it.
  ~Installed() override {
    const auto left = testing::processes_running_from(root.path());
    for (const pid_t pid : left) ::kill(pid, SIGKILL);
    wait_for([&] {
      return std::none_of(left.begin(), left.end(),
                          [](pid_t pid) { return testing::process_alive(pid); });
    });
  }
  bool server_running() const { return !servers_under(root.path()).empty(); }
  std::string server_token() const { return StandIn(root.path()).token(); }
  void TearDown() override {
    if (HasFailure())
      std::cerr
          << "listening on 8001 at the failure:\n"
          << testing::command_output("ss -Hltnp 'sport = :8001'")
          << testing::command_output(
                 "ps -eo pid,ppid,pgid,stat,args | grep -E 'corvane|read line' | grep -v grep");
  }

  // The shell of the installed copy in `folder`, for the user whose per-user folders are in
  // `user_folder`.
  std::unique_ptr<Program> start(const fs::path& folder, const fs::path& user_folder,
                                 std::map<std::string, std::string> environment = {}) {
    static int run = 0;
    const fs::path logs = root / ("run" + std::to_string(++run));
    fs::create_directories(logs);
    environment.try_emplace("LOCALAPPDATA", user_folder.string());
    environment.try_emplace("XDG_DATA_HOME", (user_folder / "data").string());
    environment.try_emplace("XDG_RUNTIME_DIR", (user_folder / "runtime").string());
    environment.try_emplace("CORVANE_STANDIN_TEST_HOOKS", "1");
    return std::make_unique<Program>(folder / "corvane", environment, logs);
  }
  std::unique_ptr<Program> start(std::map<std::string, std::string> environment = {}) {
    return start(app, user.path(), std::move(environment));
  }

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
};

TEST_F(Installed, HappyPathDrivesTheServerThroughTheNativeCommands) {
  auto shell = start();
  StandIn server(root.path());
  ASSERT_TRUE(server.activity("token-verified").has_value()) << shell->out() << shell->err();
  const std::string token = server_token();
  EXPECT_EQ(server.get("/health")["network_mode"], "standard");
  const std::string main = main_window(*shell);
  ASSERT_FALSE(main.empty());

  // A menu item reaches the page's handler.
  ASSERT_TRUE(testing::use_menu_bar(shell->pid(), main, "Down Return")) << "no menu showed";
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

// What another local program or a web site open in the user's browser can try against the
// running application's server.
TEST_F(Installed, OutsidersCannotDriveStopOrShareTheServer) {
  auto shell = start();
  StandIn server(root.path());
  ASSERT_TRUE(server.activity("token-verified").has_value()) << shell->out() << shell->err();
  const std::string main = main_window(*shell);
  ASSERT_FALSE(main.empty());
  const std::string token = server_token();
  const auto post = [&](const std::string& path, const httplib::Headers& headers,
                        const std::string& body, const char* type) {
    auto res = server.http.Post(path, headers, body, type);
    return res ? res->status : 0;
  };

  // A page of another site posts a plain-text form to the action queue; a local program posts
  // it without the token. Neither reaches the page's bridge.
  const fs::path planted = root / "planted.txt";
  const std::string write_action =
      json{{"do", "invoke"},
           {"command", "write_text_file"},
           {"args", {{"path", planted.string()}, {"content", "owned"}}}}
          .dump();
  EXPECT_EQ(
      post("/api/ui/actions", {{"Origin", "http://evil.example"}}, write_action, "text/plain"),
      403);
  EXPECT_EQ(post("/api/ui/actions", {}, write_action, "application/json"), 401);
  EXPECT_EQ(post("/api/ui/actions", {}, write_action, "text/plain"), 415);
  // An action queued with the token after them is performed: the page has polled since.
  server.act({{"do", "invoke"}, {"command", "get_app_language"}});
  ASSERT_TRUE(server.activity("invoked:get_app_language").has_value());
  EXPECT_FALSE(fs::exists(planted)) << "an outsider's action wrote a file";

  // A cross-site request cannot stop the server; a rebound host name reads nothing; a body
  // has a bound.
  EXPECT_EQ(post("/api/shutdown", {{"Origin", "http://evil.example"}}, "", "text/plain"), 403);
  EXPECT_EQ(server.status("/health", {{"Host", "evil.example:8001"}}), 421);
  EXPECT_EQ(server.status("/api/ui/activity", {{"Host", "attacker.test"}}), 421);
  EXPECT_EQ(post("/api/clients/request-access", {}, std::string(2 << 20, ' '), "application/json"),
            413);
  EXPECT_EQ(
      post("/api/clients/request-access", {{"Content-Encoding", "gzip"}}, "x", "application/json"),
      415);
  EXPECT_EQ(server.status("/health"), 200) << "the server kept running";

  // A second server on the port (a second launch, another user's program) does not start,
  // and the first answers every token-protected call.
  Program second(
      app / "binaries" / server_name,
      {{"CORVANE_SECURITY_TOKEN", "another-token"}, {"LOCALAPPDATA", user.path().string()}},
      root.path());
  const auto second_status = second.wait_exit(std::chrono::seconds(10));
  ASSERT_TRUE(second_status.has_value()) << "a second server kept running";
  EXPECT_NE(*second_status, 0);
  EXPECT_NE(second.err().find("already in use"), std::string::npos) << second.err();
  for (int call = 0; call < 12; ++call)
    EXPECT_EQ(server.status("/api/local/api-access-config", {{"X-Corvane-Token", token}}), 200)
        << "call " << call;

  // Remembered clients are the user's alone.
  ASSERT_EQ(post("/api/clients/request-access", {}, R"({"client_id":"pc-9","name":"ICP-MS"})",
                 "application/json"),
            202);
  server.act({{"do", "accept"}, {"client_id", "pc-9"}, {"remember", true}});
  ASSERT_TRUE(server.activity("client-accept").has_value());
  const fs::path clients_file = user / "Corvane" / "api-clients.json";
  ASSERT_TRUE(fs::exists(clients_file));
  EXPECT_EQ(fs::status(clients_file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  testing::command_output(std::string(CLOSE_WINDOW_PATH) + " " + main);
  EXPECT_EQ(shell->wait_exit(), 0);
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
    shells.push_back(start(folder, folder / "user"));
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
  // The user closes the error splash: nothing stays behind, not the shell, not a server that
  // was started and never answered.
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Waited for, not asked once: a search that meets another shell's window going away sees
    // nothing.
    const std::string splash = testing::wait_for_single_window(shells[i]->pid());
    ASSERT_FALSE(splash.empty()) << cases[i].name;
    testing::command_output(std::string(CLOSE_WINDOW_PATH) + " " + splash);
    const auto status = shells[i]->wait_exit(std::chrono::seconds(5));
    ASSERT_TRUE(status.has_value()) << cases[i].name << ": the shell lived on without a window";
    EXPECT_EQ(*status, 0) << cases[i].name;
    EXPECT_TRUE(wait_for([&] { return servers_under(root / cases[i].name).empty(); },
                         std::chrono::seconds(5)))
        << cases[i].name << ": a server stayed";
  }
}

// A server of ours left running by an earlier run that crashed: the next launch replaces it and
// hands main over to its own new server.
TEST_F(Installed, AServerLeftByAnEarlierRunIsReplaced) {
  Program stale(app / "binaries" / server_name,
                {{"CORVANE_SECURITY_TOKEN", "stale-token"},
                 {"CORVANE_STANDIN_TEST_HOOKS", "1"},
                 {"LOCALAPPDATA", user.path().string()}},
                root.path());
  StandIn server(root.path());
  ASSERT_TRUE(wait_for([&] { return server.status("/health") == 200; }));
  auto shell = start();
  ASSERT_TRUE(stale.wait_exit().has_value()) << "the stale server still runs";
  ASSERT_TRUE(server.activity("token-verified").has_value()) << shell->err();
  EXPECT_FALSE(main_window(*shell).empty());
  const std::string token = server.token();
  EXPECT_FALSE(token.empty());
  EXPECT_NE(token, "stale-token");
  EXPECT_NE(shell->out().find("[FastAPI] Serveur d'une execution precedente arrete (pid " +
                              std::to_string(stale.pid()) + ")"),
            std::string::npos)
      << shell->out();
}

TEST_F(Installed, QuitAndRelaunchLeaveNoServerBehind) {
  {
    auto shell = start();
    StandIn server(root.path());
    ASSERT_TRUE(server.activity("token-verified").has_value()) << shell->err();
    const std::string main = main_window(*shell);
    // Fichier, then up to its last item, Quitter.
    ASSERT_TRUE(testing::use_menu_bar(shell->pid(), main, "Up Return")) << "no menu showed";
    EXPECT_EQ(shell->wait_exit(), 0);
    EXPECT_NE(shell->out().find("Menu: Quitter\n"), std::string::npos);
    EXPECT_FALSE(server_running());
  }

  auto shell = start();
  StandIn server(root.path());
  ASSERT_TRUE(server.activity("token-verified").has_value());
  const std::string first_token = server_token();
  server.act({{"do", "invoke"}, {"command", "relaunch_app"}});
  EXPECT_EQ(shell->wait_exit(), 0);
  EXPECT_NE(shell->out().find("[Command] relaunch_app\n"), std::string::npos);

  // The new instance starts its own server, whose log is fresh, and its token works there.
  StandIn fresh(root.path());
  ASSERT_TRUE(fresh.activity("token-verified", std::chrono::seconds(40)).has_value());
  const std::string second_token = server_token();
  EXPECT_NE(first_token, second_token);
  const auto shells = running_under(root.path(), "corvane");
  ASSERT_EQ(shells.size(), 1u);
  const pid_t relaunched = shells.front();
  ::kill(relaunched, SIGTERM);  // a session ending closes the windows
  EXPECT_TRUE(wait_for([this] { return !server_running(); }));
  // The new instance ends too (its stop sequence, run late, would end the next test's server).
  EXPECT_TRUE(wait_for([&] { return !testing::process_alive(relaunched); }))
      << "the relaunched shell lived on after the session ended";
  no_token_in_logs(*shell, first_token);
}

// Ctrl+C in a terminal (SIGINT) and a closed terminal (SIGHUP) close the windows as their close
// buttons would: the stop sequence runs and the server goes.
TEST_F(Installed, InterruptAndHangUpStopTheServer) {
  for (const int signal_number : {SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number == SIGINT ? "SIGINT" : "SIGHUP");
    auto shell = start();
    StandIn server(root.path());
    ASSERT_TRUE(server.activity("token-verified").has_value()) << shell->err();
    ASSERT_FALSE(main_window(*shell).empty());
    ::kill(shell->pid(), signal_number);
    EXPECT_EQ(shell->wait_exit(), 0);
    EXPECT_NE(shell->out().find("[App] Backend arrêté"), std::string::npos) << shell->out();
    EXPECT_TRUE(wait_for([this] { return !server_running(); }, std::chrono::seconds(5)));
  }
}

// The session ends while the shell is still checking a large server file: the shell ends, and
// no server is started after the stop.
TEST_F(Installed, TheSessionEndingDuringTheVerificationStartsNoServer) {
  const fs::path server = app / "binaries" / server_name;
  // Data after the program leaves it runnable and makes the check long (a sparse file: cheap
  // to make, costly to hash).
  const auto program_size = fs::file_size(server);
  fs::resize_file(server, program_size + (std::uintmax_t(3) << 30));
  testing::write_file(app / "backend.manifest.json",
                      R"({"sha256":")" + platform::sha256_file(server).value() + "\"}");
  auto shell = start();
  ASSERT_TRUE(wait_for([&] { return testing::windows_of(shell->pid(), true).size() == 1; }));
  ASSERT_EQ(shell->out().find("[Integrity] Backend v"), std::string::npos)
      << "the check ended before the test could stop it";
  ::kill(shell->pid(), SIGTERM);
  const auto status = shell->wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(shell->out().find("[Integrity] Backend v"), std::string::npos);
  EXPECT_TRUE(servers_under(root.path()).empty()) << "a server was started";
}

// The server dies under the interface: main says so in the configured language, and its button
// brings Corvane back with a server of its own.
TEST_F(Installed, AServerThatDiesShowsTheStoppedPageWhoseButtonRestarts) {
  auto shell = start();
  StandIn server(root.path());
  ASSERT_TRUE(server.activity("token-verified").has_value()) << shell->err();
  const std::string main = main_window(*shell);
  ASSERT_FALSE(main.empty());
  const auto servers = servers_under(root.path());
  ASSERT_EQ(servers.size(), 1u);
  const std::string first_token = server.token();
  ::kill(servers.front(), SIGKILL);

  // The page's restart button appears in main, focused (the lighter indigo).
  const bool shown =
      wait_for([&] { return testing::pixels_near(main, 0x81, 0x8c, 0xf8, 12) > 3000; });
  testing::screenshot(main, "e2e-server-stopped-fr");
  ASSERT_TRUE(shown) << shell->err();
  EXPECT_NE(shell->err().find("[FastAPI] Le serveur s'est arrete de lui-meme (code de sortie 137)"),
            std::string::npos)
      << shell->err();
  EXPECT_FALSE(shell->wait_exit(std::chrono::milliseconds(1)).has_value()) << "the shell stays";

  // The button has the focus: Return restarts.
  testing::command_output("xdotool windowfocus --sync " + main + " key Return");
  EXPECT_EQ(shell->wait_exit(), 0);
  EXPECT_NE(shell->out().find("[Command] relaunch_app\n"), std::string::npos);
  StandIn fresh(root.path());
  ASSERT_TRUE(fresh.activity("token-verified", std::chrono::seconds(40)).has_value());
  EXPECT_NE(fresh.token(), first_token);
  EXPECT_NE(servers_under(root.path()), servers);
}

// A double-click on the icon while Corvane runs, in a desktop session and without a session
// bus: the running instance comes forward, the later launch starts nothing and ends.
TEST_F(Installed, ASecondLaunchBringsTheFirstForwardAndStartsNothing) {
  for (const bool session_bus : {true, false}) {
    SCOPED_TRACE(session_bus ? "with a session bus" : "without a session bus");
    std::map<std::string, std::string> environment;
    if (!session_bus)
      environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (root / "no-bus").string();
    auto shell = start(environment);
    StandIn server(root.path());
    ASSERT_TRUE(server.activity("token-verified").has_value()) << shell->err();
    const std::string main = main_window(*shell);
    ASSERT_FALSE(main.empty());
    const auto servers = servers_under(root.path());
    const std::string token = server.token();
    // The focus elsewhere, as when the user works in another program.
    testing::command_output(
        "xdotool windowfocus --sync $(xdotool search --maxdepth 0 '' | head -1)");
    ASSERT_NE(testing::command_output("xdotool getwindowfocus"), main + "\n");

    auto second = start(environment);
    const auto status = second->wait_exit(std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value()) << "the second launch kept running";
    EXPECT_EQ(*status, 0) << second->err();
    EXPECT_NE(second->out().find(
                  "[Startup] Corvane is already running; asked it to come forward: it answered"),
              std::string::npos)
        << second->out();
    EXPECT_TRUE(wait_for([&] {
      return testing::command_output("xdotool getwindowfocus") == main + "\n";
    })) << "main did not come forward";
    EXPECT_EQ(servers_under(root.path()), servers) << "a second server was started";
    for (int call = 0; call < 12; ++call)
      EXPECT_EQ(server.status("/api/local/api-access-config", {{"X-Corvane-Token", token}}), 200)
          << "call " << call;

    testing::command_output(std::string(CLOSE_WINDOW_PATH) + " " + main);
    EXPECT_EQ(shell->wait_exit(), 0);
    EXPECT_TRUE(wait_for([this] { return !server_running(); }));
  }
}

TEST_F(Installed, FirstAndSecondLaunchInEnglishThenFrench) {
  testing::write_file(app / "config.json", R"({"language": "en", "network_mode": "isolated"})");
  std::map<std::string, int> menu_bar_width;  // of its labels' text, per launch
  for (const std::string expected : {"first", "second", "french"}) {
    auto shell = start();
    StandIn server(root.path());
    ASSERT_TRUE(server.activity("token-verified").has_value()) << expected << shell->err();
    const std::string main = main_window(*shell);
    ASSERT_FALSE(main.empty());
    // Measured once drawn (an unpainted bar is black all across): the same width twice.
    int previous = -1, width = 0;
    EXPECT_TRUE(wait_for([&] {
      previous = std::exchange(width, testing::text_width(main, 2, 22, testing::TextShade::dark));
      return width > 100 && width < 1300 && width == previous;  // not the unpainted black
    }));
    menu_bar_width[expected] = width;
    const auto out = testing::lines_of(shell->out());
    ASSERT_GE(out.size(), 2u) << shell->out();
    if (expected == "first") {
      EXPECT_EQ(out[0], "[Config] Config bundle trouvee: " + (app / "config.json").string());
      EXPECT_EQ(out[1], "[Config] Premier lancement - config bundle (en)");
      EXPECT_EQ(server.get("/health")["network_mode"], "isolated");
      testing::screenshot(main, "e2e-main-en");
      server.act({{"do", "invoke"}, {"command", "get_app_language"}});
      const auto language = server.activity("invoked:get_app_language");
      ASSERT_TRUE(language.has_value());
      EXPECT_EQ((*language)["value"], "en");
    } else if (expected == "second") {
      EXPECT_EQ(out[0], "[Config] Loaded language: en");
      server.act(
          {{"do", "invoke"}, {"command", "set_app_language"}, {"args", {{"language", "fr"}}}});
      const auto changed = server.activity("invoked:set_app_language");
      ASSERT_TRUE(changed.has_value());
      EXPECT_EQ((*changed)["value"], "fr");
    } else {
      EXPECT_EQ(out[0], "[Config] Loaded language: fr");
      EXPECT_EQ(out[1], "[Startup] Language: fr");
    }
    testing::command_output(std::string(CLOSE_WINDOW_PATH) + " " + main);
    EXPECT_EQ(shell->wait_exit(), 0);
  }
  // The menu bar is built in the configured language: the same labels twice in English, then
  // the French ones after the change and the restart.
  EXPECT_GT(menu_bar_width["first"], 0);
  EXPECT_EQ(menu_bar_width["first"], menu_bar_width["second"]);
  EXPECT_GT(std::abs(menu_bar_width["french"] - menu_bar_width["first"]), 20)
      << menu_bar_width["first"] << " and " << menu_bar_width["french"] << " pixels";
}

}  // namespace
}  // namespace corvane
