// The real corvane executable on a virtual display, against a fixture analysis server on
// loopback port 8001: start-up, windows, hand-over, page admission, menu, close.
#include <gtest/gtest.h>
#include <httplib.h>

#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>

#include "gui/gui_harness.hpp"
#include "platform/sha256.hpp"
#include "support/http_test_server.hpp"

namespace corvane {
namespace {

using nlohmann::json;
using testing::Program;
using testing::wait_for;
namespace fs = std::filesystem;

// Reports a page posts to the fixture, across origins (no-cors, plain text).
constexpr const char* report_script = R"(
  const report = (data) => fetch('http://localhost:8001/report',
      { method: 'POST', mode: 'no-cors', body: JSON.stringify(Object.assign({ origin: location.origin }, data)) });
  const next = () => fetch('http://localhost:8001/next').then((r) => r.text()).then((url) => { if (url) location.replace(url); });
  const tryToken = async () => {
    try { return { token: await window.corvane.invoke('get_security_token') }; }
    catch (error) { return { error: String(error) }; }
  };
)";

std::string page(const std::string& body_script) {
  return "<!DOCTYPE html><html><head><meta charset='utf-8'><title>fixture</title></head><body>"
         "<input id='field' value='typed text'><script>" +
         std::string(report_script) + body_script + "</script></body></html>";
}

// Plays the analysis server: serves the pages of the admission walk and collects reports.
class FixtureServer {
 public:
  explicit FixtureServer(int other_port)
      : route_{"http://127.0.0.1:8001/probe",
               "http://localhost:" + std::to_string(other_port) + "/probe",
               "http://localhost:8001/frame", "http://localhost:8001/final"},
        // The started server owns port 8001 and forwards to this fixture on a port of its own.
        server_([this](httplib::Server& s) { routes(s); }) {}
  std::optional<json> report(const std::string& page_name) {
    std::optional<json> found;
    wait_for(
        [&] {
          std::lock_guard guard(mutex_);
          for (const auto& r : reports_)
            if (r.is_object() && r.value("page", "") == page_name) found = r;
          return found.has_value();
        },
        std::chrono::seconds(30));
    return found;
  }
  std::vector<json> reports_for(const std::string& page_name) {
    std::lock_guard guard(mutex_);
    std::vector<json> out;
    for (const auto& r : reports_)
      if (r.is_object() && r.value("page", "") == page_name) out.push_back(r);
    return out;
  }
  int port() const { return server_.port(); }

 private:
  void routes(httplib::Server& s) {
    s.Get("/health", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("ok", "text/plain");
    });
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(page("tryToken().then((r) => report(Object.assign({ page: 'root', bridge: "
                           "!!window.corvane }, r))).then(next);"),
                      "text/html");
    });
    s.Get("/probe", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(page("tryToken().then((r) => report(Object.assign({ page: 'probe', bridge: "
                           "!!window.corvane }, r))).then(next);"),
                      "text/html");
    });
    s.Get("/frame", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(page("const f = document.createElement('iframe'); f.src = "
                           "'http://127.0.0.1:8001/subframe'; document.body.appendChild(f);"),
                      "text/html");
    });
    s.Get("/subframe", [](const httplib::Request&, httplib::Response& res) {
      // A framed page of another origin tries the bridge and the raw message handler.
      res.set_content(page(R"(
        const direct = window.webkit && window.webkit.messageHandlers.corvane
          ? window.webkit.messageHandlers.corvane.postMessage(JSON.stringify({ kind: 'invoke', command: 'get_security_token', args: {} }))
              .then((r) => r, (e) => 'rejected: ' + e)
          : Promise.resolve('no handler');
        direct.then((answer) => report({ page: 'subframe', bridge: !!window.corvane, direct: String(answer) })).then(() =>
          fetch('http://localhost:8001/next').then((r) => r.text()).then((url) => { if (url) window.top.location.replace(url); }));
      )"),
                      "text/html");
    });
    s.Get("/final", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(page(R"(
        window.menuHandlers = { newProject: () => report({ page: 'menu', handler: 'newProject' }) };
        report({ page: 'final' });
      )"),
                      "text/html");
    });
    s.Get("/next", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard guard(mutex_);
      res.set_header("Access-Control-Allow-Origin", "*");
      res.set_content(route_.empty() ? "" : route_.front(), "text/plain");
      if (!route_.empty()) route_.pop_front();
    });
    s.Post("/report", [this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard guard(mutex_);
      reports_.push_back(json::parse(req.body, nullptr, false));
    });
  }

  std::mutex mutex_;
  std::vector<json> reports_;
  std::deque<std::string> route_;
  testing::HttpTestServer server_;  // last: stopped before the state its handlers use
};

const std::string qualified_name = "corvane_backend-x86_64-unknown-linux-gnu";

// An installed application: the shell, a server that reports what it was started with, and
// its manifest, in a temporary folder; a temporary per-user folder.
class InstalledShell : public ::testing::Test {
 protected:
  testing::TempDir app;
  testing::TempDir user;
  fs::path report = app / "server-report.json";

  void install_server() {
    const fs::path server = app / "binaries" / qualified_name;
    fs::create_directories(server.parent_path());
    fs::copy_file(FAKE_SERVER_PATH, server);
    testing::write_file(app / "backend.manifest.json",
                        R"({"sha256":")" + platform::sha256_file(server).value() + "\"}");
  }
  std::unique_ptr<Program> start(std::map<std::string, std::string> environment = {},
                                 int fixture_port = 0) {
    if (fixture_port) {
      environment["FAKE_SERVER_PORT"] = "8001";
      environment["FAKE_SERVER_FORWARD"] = std::to_string(fixture_port);
    }
    fs::copy_file(CORVANE_PATH, app / "corvane", fs::copy_options::overwrite_existing);
    environment["LOCALAPPDATA"] = user.path().string();
    environment["FAKE_SERVER_REPORT"] = report.string();
    environment["XDG_DATA_HOME"] = (user / "data").string();
    return std::make_unique<Program>(app / "corvane", environment, app.path());
  }
  std::string server_token() {
    EXPECT_TRUE(wait_for([&] { return fs::exists(report); }));
    return nlohmann::json::parse(testing::read_file(report))["token"].get<std::string>();
  }
};

TEST_F(InstalledShell, StartsHandsOverAdmitsOnlyTheServerAndStopsIt) {
  // Another program on another localhost port, serving the same probe page.
  testing::HttpTestServer other([](httplib::Server& s) {
    s.Get("/probe", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(page("tryToken().then((r) => report(Object.assign({ page: 'probe', bridge: "
                           "!!window.corvane }, r))).then(next);"),
                      "text/html");
    });
  });
  FixtureServer fixture(other.port());
  install_server();
  auto shell = start({}, fixture.port());

  // Before the hand-over: the splash alone, 500 x 400, without decorations.
  std::string splash;
  ASSERT_TRUE(wait_for([&] {
    const auto visible = testing::windows_of(shell->pid(), true);
    if (visible.size() == 1) splash = visible.front();
    return !splash.empty();
  })) << shell->err();
  const auto size = testing::geometry_of(splash);
  EXPECT_EQ(size.width, 500);
  EXPECT_EQ(size.height, 400);
  EXPECT_NE(
      testing::command_output("xprop -id " + splash + " _MOTIF_WM_HINTS").find("0x2, 0x0, 0x0"),
      std::string::npos)
      << "decorations off";
  testing::screenshot(splash, "splash-startup");

  // The hand-over lands on the server's page, which gets the token the server was given.
  const auto root = fixture.report("root");
  ASSERT_TRUE(root.has_value()) << shell->out() << shell->err();
  const std::string token = server_token();
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ((*root)["token"], token) << root->dump();
  EXPECT_EQ((*root)["origin"], "http://localhost:8001");

  // The same page from 127.0.0.1 and from another localhost port is refused; so is a framed
  // page of another origin, whether through the interface or the raw message handler.
  ASSERT_TRUE(fixture.report("subframe").has_value()) << shell->err();
  const auto probes = fixture.reports_for("probe");
  ASSERT_EQ(probes.size(), 2u);
  for (const auto& probe : probes) {
    EXPECT_FALSE(probe.contains("token")) << probe.dump();
    EXPECT_TRUE(probe.value("error", "")
                    .starts_with("no access is defined for the page " + probe.value("origin", "")))
        << probe.dump();
  }
  EXPECT_EQ(probes[0]["origin"], "http://127.0.0.1:8001");
  const auto subframe = fixture.report("subframe");
  EXPECT_FALSE((*subframe)["bridge"].get<bool>())
      << "the interface is injected into the top frame only";
  EXPECT_EQ((*subframe)["direct"].get<std::string>().find(token), std::string::npos)
      << subframe->dump();
  EXPECT_NE((*subframe)["direct"].get<std::string>().find("no access is defined"),
            std::string::npos)
      << subframe->dump();

  // Main is now shown (1400 x 900 of web area under the menu bar) and the splash is gone.
  ASSERT_TRUE(fixture.report("final").has_value());
  std::string main;
  ASSERT_TRUE(wait_for([&] {
    const auto visible = testing::windows_of(shell->pid(), true);
    if (visible.size() == 1 && visible.front() != splash) main = visible.front();
    return !main.empty();
  }));
  const auto main_size = testing::geometry_of(main);
  EXPECT_EQ(main_size.width, 1400);
  EXPECT_GT(main_size.height, 900);
  EXPECT_LT(main_size.height, 960);

  // A menu item chosen from the keyboard reaches the page's handler.
  testing::command_output("xdotool windowfocus --sync " + main +
                          " key --delay 100 F10 Down Return");
  ASSERT_TRUE(fixture.report("menu").has_value()) << shell->out();
  EXPECT_NE(shell->out().find("Menu: Nouveau projet\n"), std::string::npos);
  testing::screenshot(main, "main-after-handover");

  // Closing main stops the server and ends the shell.
  const long server_pid = nlohmann::json::parse(testing::read_file(report))["pid"].get<long>();
  testing::command_output(std::string(CLOSE_WINDOW_PATH) + " " + main);
  ASSERT_EQ(shell->wait_exit(), 0) << shell->err();
  EXPECT_TRUE(fs::exists(report.string() + ".shutdown")) << "the server was asked to shut down";
  EXPECT_FALSE(testing::process_alive(server_pid));

  const auto out = testing::lines_of(shell->out());
  const std::vector<std::string> expected_start = {
      "[Config] Aucun config.json, creation du defaut (fr)",
      "[Config] Saved language: fr",
      "[Startup] Language: fr",
  };
  ASSERT_GE(out.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + 3), expected_start);
  const auto token_line = std::find(out.begin(), out.end(), "[Security] Token de securite genere");
  ASSERT_NE(token_line, out.end());
  EXPECT_EQ(*(token_line + 1), "[Config] Loaded language: fr");
  EXPECT_EQ(*(token_line + 2), "[Config] Loaded language: fr");
  EXPECT_TRUE((token_line + 3)->starts_with("[Integrity] Backend vérifié : ")) << *(token_line + 3);
  EXPECT_EQ(out[out.size() - 2], "[App] Fermeture demandée - arrêt du backend...");
  EXPECT_EQ(out.back(), "[App] Backend arrêté");
  EXPECT_EQ(shell->out().find(token), std::string::npos);
  EXPECT_EQ(shell->err().find(token), std::string::npos);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// Without a server the splash shows the error state and main never appears, in either language.
TEST_F(InstalledShell, WithoutServerTheSplashShowsTheErrorAndMainStaysHidden) {
  for (const std::string language : {"fr", "en"}) {
    testing::write_file(user / "Corvane" / "config.json", "{\"language\": \"" + language + "\"}");
    auto shell = start();
    std::string splash;
    ASSERT_TRUE(wait_for([&] {
      const auto visible = testing::windows_of(shell->pid(), true);
      if (visible.size() == 1) splash = visible.front();
      return !splash.empty();
    }));
    // The error box's text colour appears once the error state is on.
    ASSERT_TRUE(wait_for([&] { return testing::pixels_near(splash, 0xfc, 0xa5, 0xa5, 20) > 150; }))
        << shell->err();
    testing::screenshot(splash, "splash-error-" + language);
    EXPECT_NE(
        shell->err().find(
            "Erreur au lancement de FastAPI: Backend introuvable (ni standalone ni onefile) dans "),
        std::string::npos);
    EXPECT_EQ(testing::windows_of(shell->pid(), true), std::vector<std::string>{splash});
    EXPECT_EQ(testing::windows_of(shell->pid(), false).size(), 2u) << "main exists, unmapped";
  }
}

}  // namespace
}  // namespace corvane
