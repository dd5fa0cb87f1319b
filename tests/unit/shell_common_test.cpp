// The shell's own rules, without a display: origins, admission, navigation, serving the
// embedded pages, the bridge protocol, dialogs, window queries, menu labels, the task queue.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

#include "platform/paths.hpp"
#include "shell/common/admission.hpp"
#include "shell/common/application.hpp"
#include "shell/common/bridge_protocol.hpp"
#include "shell/common/embedded_serving.hpp"
#include "shell/common/first_page.hpp"
#include "shell/common/menu_text.hpp"
#include "shell/common/shown_document.hpp"
#include "shell/common/task_queue.hpp"
#include "support/test_support.hpp"

namespace corvane::shell {
namespace {

TEST(Origin, IsReadFromEveryFormAPageAddressTakes) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://localhost:8001/", "http://localhost:8001"},
      {"http://localhost:8001", "http://localhost:8001"},
      {"HTTP://LocalHost:8001/Index", "http://localhost:8001"},
      {"http://localhost:8001/a?q=%E9", "http://localhost:8001"},
      {"http://localhost:8001/%zz/%00#%", "http://localhost:8001"},
      {"http://user:secret@localhost:8001/x", "http://localhost:8001"},
      {"http://localhost:8001@evil.example/", "http://evil.example"},
      {"http://localhost.:8001/", "http://localhost.:8001"},
      {"http://127.0.0.1:8001/", "http://127.0.0.1:8001"},
      {"http://[::1]:8001/", "http://[::1]:8001"},
      {"http://[::1]/", "http://[::1]"},
      {"http://localhost:80/", "http://localhost"},
      {"https://example.org:443/x", "https://example.org"},
      {"https://example.org:8443", "https://example.org:8443"},
      {"ws://localhost:8001/socket", "ws://localhost:8001"},
      {"corvane://localhost/splash.html", "corvane://localhost"},
      {"corvane://localhost", "corvane://localhost"},
      {"blob:http://localhost:8001/6e3c", "http://localhost:8001"},
      {"blob:null/6e3c", "null"},
      {"file:///home/lab/page.html", "null"},
      {"about:blank", "null"},
      {"data:text/html,<p>x</p>", "null"},
      {"", "null"},
      {"localhost:8001", "null"},
      {"http://localhost:80x1/", "null"},
      {"http://localhost:99999/", "null"},
      {"http://[::1/", "null"},
      {"http:///path", "null"},
      {"1http://localhost:8001/", "null"},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(origin_of(url).text(), origin) << url;
}

TEST(Admission, OnlyEmbeddedPagesAndTheServerInMainAndOnlyTopFrames) {
  struct Case {
    const char* url;
    const char* window;
    bool top_frame;
    bool admitted;
  };
  const Case cases[] = {
      {"corvane://localhost/splash.html", splash_label, true, true},
      {"corvane://localhost/index.html", main_label, true, true},
      {"corvane://localhost/index.html", main_label, false, false},
      {"http://localhost:8001/", main_label, true, true},
      {"http://localhost:8001/advanced_analysis?x=%E9", main_label, true, true},
      {"http://localhost:8001/", main_label, false, false},
      {"http://localhost:8001/", splash_label, true, false},
      {"http://127.0.0.1:8001/", main_label, true, false},
      {"http://[::1]:8001/", main_label, true, false},
      {"http://localhost:8002/", main_label, true, false},
      {"https://localhost:8001/", main_label, true, false},
      {"http://localhost.:8001/", main_label, true, false},
      {"http://localhost:8001@evil.example/", main_label, true, false},
      {"corvane://other/index.html", main_label, true, false},
      {"blob:http://localhost:8001/6e3c", main_label, true, true},
      {"file:///tmp/page.html", main_label, true, false},
      {"about:blank", main_label, true, false},
      {"", main_label, true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_admitted(c.window, origin_of(c.url), c.top_frame), c.admitted)
        << c.url << " in " << c.window << (c.top_frame ? "" : " (frame)");
  EXPECT_EQ(no_access_text(origin_of("http://127.0.0.1:8001/x"), main_label),
            "no access is defined for the page http://127.0.0.1:8001 in window main");
}

TEST(Navigation, NewWindowsAndLinksElsewhereLeaveForTheSystemUnderTheOpenerRule) {
  using enum NavigationKind;
  using enum NavigationAction;
  struct Case {
    const char* window;
    NavigationKind kind;
    bool link_click;
    const char* target;
    const char* current;
    NavigationAction action;
  };
  const char* server = "http://localhost:8001/";
  const Case cases[] = {
      {main_label, navigation, true, "http://localhost:8001/advanced_analysis", server, proceed},
      {main_label, navigation, true, "https://example.org/doc", server, open_with_system},
      {main_label, navigation, true, "mailto:lab@example.org", server, open_with_system},
      {main_label, navigation, true, "file:///etc/passwd", server, drop},
      {main_label, navigation, true, "javascript:alert(1)", server, drop},
      {main_label, navigation, false, server, "corvane://localhost/index.html", proceed},
      {main_label, new_window, false, "https://example.org/", server, open_with_system},
      {main_label, new_window, true, "http://localhost:8001/other", server, open_with_system},
      {main_label, new_window, false, "HTTPS://EXAMPLE.ORG/", server, drop},
      {main_label, navigation, true, "data:text/html,x", "data:text/html,y", drop},
      // The shell's own scheme is for its own pages: no remote page shows or frames it.
      {main_label, navigation, false, "corvane://localhost/index.html", server, drop},
      {splash_label, navigation, false, "corvane://localhost/splash.html", "https://x.org/", drop},
      {main_label, navigation, false, "corvane://localhost/index.html", "", drop},
      {splash_label, navigation, false, "corvane://localhost/x", "corvane://localhost/y", proceed},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decide_navigation({c.window, c.kind, c.link_click, c.target, c.current}), c.action)
        << c.target << " from " << c.current << " in " << c.window;

  // The shell's own load of its page replaces a server page (the server has stopped); it opens
  // no other target for anyone.
  const auto by_shell = [](std::string_view target) {
    return decide_navigation({main_label, NavigationKind::navigation, false, target,
                              "http://localhost:8001/samples", true});
  };
  EXPECT_EQ(by_shell("corvane://localhost/stopped.html?lang=fr&status=1"), proceed);
  EXPECT_EQ(by_shell("corvane://elsewhere/stopped.html"), drop);
  EXPECT_EQ(decide_navigation({main_label, NavigationKind::new_window, false,
                               "corvane://localhost/stopped.html", "http://localhost:8001/", true}),
            drop);
}

// Whatever replaces main's document (form, script, refresh, redirect, a frame's top navigation),
// main keeps to the server's pages and the shell's own.
TEST(Navigation, MainShowsOnlyTheServersAndTheShellsOwnPages) {
  using enum NavigationAction;
  const std::pair<const char*, NavigationAction> cases[] = {
      {"http://localhost:8001/", proceed},
      {"http://localhost:8001/advanced_analysis?x=%E9", proceed},
      {"http://127.0.0.1:8001/probe", proceed},  // the same server by its address: not admitted
      {"corvane://localhost/index.html", proceed},
      {"http://localhost:8002/", open_with_system},
      {"https://localhost:8001/", open_with_system},
      {"http://[::1]:8001/", drop},  // the opener rule wants a letter, digit or _ first
      {"https://evil.example/phish", open_with_system},
      {"http://localhost:8001@evil.example/", open_with_system},
      {"file:///home/lab/report.html", drop},
      {"about:blank", drop},
      {"data:text/html,<p>x</p>", drop},
  };
  for (const auto& [target, action] : cases) {
    EXPECT_EQ(decide_top_document(main_label, target), action) << target;
    EXPECT_EQ(decide_top_document(splash_label, target), proceed) << target;
  }
  EXPECT_EQ(navigation_dropped_text(main_label, "about:blank"),
            "[App] Navigation refused in window main: about:blank");
}

TEST(PagePolicy, ContextMenusKeepEditingAndPermissionsAreRefused) {
  using enum ContextMenuEntry;
  for (const auto entry : {editing, other}) EXPECT_TRUE(keep_context_menu_entry(entry));
  for (const auto entry : {navigation, inspection, new_window, download, open_link, sharing})
    EXPECT_FALSE(keep_context_menu_entry(entry));
  static_assert(!permission_granted());
}

// Embedded pages served from a table of the test's own.
class Serving : public ::testing::Test {
 protected:
  static std::optional<assets::Asset> find(std::string_view path) {
    if (path == "/index.html") return assets::Asset{"text/html", "<p>Loading</p>"};
    if (path == "/splash.html")
      return assets::Asset{"text/html", "<style nonce=\"{{CSP_NONCE}}\"></style>{{CSP_NONCE}}"};
    if (path == "/icon-256x198.rgba") return assets::Asset{"application/octet-stream", "RGBA"};
    return std::nullopt;
  }
  static std::expected<void, std::string> fill(std::span<unsigned char> out) {
    for (auto& byte : out) byte = static_cast<unsigned char>(counter()++);
    return {};
  }
  static int& counter() {
    static int value = 0;
    return value;
  }
};

TEST_F(Serving, PagesCarryThePolicyAndAFreshNonceInEveryPlaceholder) {
  const auto first =
      serve_embedded_page("corvane://localhost/splash.html", find, "'sha256-abc='", fill);
  const auto second =
      serve_embedded_page("corvane://localhost/splash.html", find, "'sha256-abc='", fill);
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.content_type, "text/html; charset=utf-8");
  const std::string nonce = first.body.substr(first.body.find("nonce=\"") + 7, 32);
  EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos) << nonce;
  EXPECT_EQ(first.body, "<style nonce=\"" + nonce + "\"></style>" + nonce);
  EXPECT_EQ(first.content_security_policy,
            "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval' 'sha256-abc='; "
            "style-src 'self' 'unsafe-inline' 'nonce-" +
                nonce +
                "'; img-src 'self' data: blob: http://localhost:8001; connect-src 'self' "
                "http://localhost:8001 ws://localhost:8001; font-src 'self' data:");
  EXPECT_NE(second.body, first.body) << "every response has its own nonce";
  EXPECT_EQ(serve_embedded_page("corvane://localhost", find, "'h'", fill).body, "<p>Loading</p>");
  EXPECT_EQ(serve_embedded_page("corvane://localhost/?x=1#top", find, "'h'", fill).body,
            "<p>Loading</p>");
}

TEST_F(Serving, MissingPagesImagesAndAFailedRandomSourceServeNoPage) {
  const auto missing = serve_embedded_page("corvane://localhost/nothing.html", find, "'h'", fill);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "no embedded page at /nothing.html");
  EXPECT_EQ(serve_embedded_page("corvane://localhost/icon-256x198.rgba", find, "'h'", fill).status,
            404);
  // Only the shell's own host answers.
  for (const char* elsewhere :
       {"corvane://evil.example/splash.html", "corvane://localhost:1/splash.html",
        "corvane:splash.html", "http://localhost/splash.html"})
    EXPECT_EQ(serve_embedded_page(elsewhere, find, "'h'", fill).status, 404) << elsewhere;
  const auto no_random =
      serve_embedded_page("corvane://localhost/splash.html", find, "'h'",
                          [](std::span<unsigned char>) -> std::expected<void, std::string> {
                            return std::unexpected(std::string("no entropy"));
                          });
  EXPECT_EQ(no_random.status, 500);
  EXPECT_TRUE(no_random.content_security_policy.empty());
  EXPECT_EQ(no_random.body.find("nonce-"), std::string::npos);
  EXPECT_NE(no_random.body.find("no entropy"), std::string::npos);
}

TEST(BridgeScript, GetsTheKeyNameAndVersion) {
  EXPECT_EQ(bridge_script("k='@KEY@';t='@TRANSPORT@';n='@NAME@';v='@VERSION@';k2='@KEY@'", "s3cr3t",
                          "webkit"),
            "k='s3cr3t';t='webkit';n='Corvane';v='1.2.0';k2='s3cr3t'");
}

// A backend that records what the bridge asked of it.
class RecordingHost final : public BridgeHost {
 public:
  std::expected<Json, std::string> command(std::string_view name, const Json& arguments) override {
    if (name == "explode") throw std::runtime_error("boom");
    if (name == "file_name") return Json("lab\xff.csv");  // a file name that is not UTF-8
    return Json{{"command", name}, {"arguments", arguments}};
  }
  void emit_everywhere(const std::string& event, const Json& payload) override {
    emitted.push_back(event + " " + payload.dump());
  }
  void file_dialog(const FileDialogRequest& request, Reply reply) override {
    reply(file_dialog_result(request, std::vector<std::string>{"/data/a.csv", "/data/b.csv"}));
  }
  void message_dialog(const MessageDialogRequest& request, Reply reply) override {
    reply(message_dialog_result(request, DialogButton::yes));
  }
  std::expected<void, std::string> open_with_system(const std::string& target) override {
    opened.push_back(target);
    return {};
  }
  WindowFacts window_facts() override {
    WindowFacts facts;
    facts.title = "Corvane";
    facts.inner_size = {1400, 900};
    return facts;
  }
  std::vector<std::string> emitted;
  std::vector<std::string> opened;
};

// Who sends: by default the server's verified page in main, through the bridge.
struct From {
  const char* url = "http://localhost:8001/";
  const char* window = main_label;
  bool top_frame = true;
  bool through_bridge = true;
  bool server_verified = true;
};

// Sends `message` and returns the parsed answer, checking there is exactly one.
Json exchange(RecordingHost& host, const Json& message, From from = {}) {
  std::string answer;
  int answers = 0;
  const Sender sender{from.window, from.url, from.top_frame, from.through_bridge,
                      from.server_verified};
  handle_bridge_message(message.dump(), sender, host, [&](std::string text) {
    answer = std::move(text);
    ++answers;
  });
  EXPECT_EQ(answers, 1) << message.dump();
  return Json::parse(answer);
}

TEST(Bridge, AnswersCarryTheRequestIdAndTheResult) {
  RecordingHost host;
  EXPECT_EQ(
      exchange(host, {{"id", 7}, {"kind", "invoke"}, {"command", "c"}, {"args", {{"a", 1}}}}),
      (Json{{"id", 7}, {"ok", true}, {"value", {{"command", "c"}, {"arguments", {{"a", 1}}}}}}));
  EXPECT_EQ(exchange(host, {{"id", 8}, {"kind", "invoke"}, {"command", "c"}})["value"]["arguments"],
            Json::object())
      << "absent arguments are an empty object";
  EXPECT_EQ(exchange(host, {{"id", 9}, {"kind", "emit"}, {"name", "e"}, {"payload", {1, 2}}}),
            (Json{{"id", 9}, {"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(host.emitted, std::vector<std::string>{"e [1,2]"});
  EXPECT_EQ(exchange(host, {{"kind", "invoke"}, {"command", "c"}})["id"], nullptr);
}

TEST(Bridge, RefusalsNameTheOriginAndWindowAndStillEndThePendingCall) {
  RecordingHost host;
  const Json call{{"id", 3}, {"kind", "invoke"}, {"command", "get_security_token"}};
  const auto refused = [](const char* origin, const char* window) {
    return Json{{"id", 3},
                {"ok", false},
                {"error", std::string("no access is defined for the page ") + origin +
                              " in window " + window}};
  };
  EXPECT_EQ(exchange(host, call, {.url = "http://127.0.0.1:8001/"}),
            refused("http://127.0.0.1:8001", "main"));
  EXPECT_EQ(exchange(host, call, {.window = splash_label}),
            refused("http://localhost:8001", "splashscreen"));
  EXPECT_EQ(exchange(host, call, {.top_frame = false}), refused("http://localhost:8001", "main"));
  // Not through the shell's own script (a frame or page calling the handler itself).
  EXPECT_EQ(exchange(host, call, {.through_bridge = false}),
            refused("http://localhost:8001", "main"));
  // A page under the server's name while another program held the port.
  EXPECT_EQ(exchange(host, call, {.server_verified = false}),
            refused("http://localhost:8001", "main"));
  // The shell's own pages need no server.
  EXPECT_EQ(exchange(host, call,
                     {.url = "corvane://localhost/splash.html",
                      .window = splash_label,
                      .server_verified = false})["ok"],
            true);
}

TEST(Bridge, NothingAPageSendsEndsTheShell) {
  RecordingHost host;
  for (const std::string text : {"", "not json", "[1,2]", "1e400", "{\"kind\":", "null"}) {
    std::string answer;
    handle_bridge_message(text, Sender{main_label, "http://localhost:8001/", true, true, true},
                          host, [&](std::string out) { answer = std::move(out); });
    EXPECT_EQ(Json::parse(answer),
              (Json{{"id", nullptr}, {"ok", false}, {"error", "malformed message"}}))
        << text;
  }
  EXPECT_EQ(exchange(host, {{"id", 1}, {"kind", "teleport"}})["error"], "unknown message kind");
  EXPECT_EQ(exchange(host, {{"id", 2}, {"kind", "invoke"}, {"command", "explode"}})["error"],
            "internal error: boom");
  const Json ill_typed = exchange(
      host, {{"id", 3}, {"kind", "service"}, {"name", "fs.readFile"}, {"args", {{"path", 1}}}});
  EXPECT_EQ(ill_typed["error"], "invalid type: integer `1`, expected a string");
  // Text that is not UTF-8 is replaced in the answer rather than failing it.
  EXPECT_EQ(exchange(host, {{"kind", "invoke"}, {"command", "file_name"}})["value"],
            "lab\xEF\xBF\xBD.csv");
}

TEST(Bridge, ServicesAreRunRefusedOrUnknownByTheirArea) {
  RecordingHost host;
  const auto service = [&](const char* name, Json args = Json::object()) {
    return exchange(host, {{"kind", "service"}, {"name", name}, {"args", std::move(args)}});
  };
  EXPECT_EQ(service("window.setTitle")["error"], "window.setTitle is not enabled");
  EXPECT_EQ(service("shell.execute")["error"], "shell.execute is not enabled");
  EXPECT_EQ(service("clipboard.readText")["error"], "operation clipboard.readText not found");
  EXPECT_EQ(service("window.title")["value"], "Corvane");
  EXPECT_EQ(service("window.innerSize")["value"], (Json{{"width", 1400}, {"height", 900}}));
  EXPECT_EQ(service("opener.open", {{"target", "file:///etc/passwd"}})["error"],
            "opening file:///etc/passwd is not allowed");
  EXPECT_EQ(service("opener.open", {{"target", 5}})["error"],
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(service("opener.open", {{"target", "https://example.org"}})["value"], nullptr);
  EXPECT_EQ(host.opened, std::vector<std::string>{"https://example.org"});
  EXPECT_EQ(service("dialog.open", {{"multiple", true}})["value"],
            (Json{"/data/a.csv", "/data/b.csv"}));
  EXPECT_EQ(service("dialog.open")["value"], "/data/a.csv");
  EXPECT_EQ(service("dialog.open", {{"multiple", "yes"}})["error"],
            "invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(service("dialog.ask", {{"text", "Sure?"}})["value"], true);
  EXPECT_EQ(service("dialog.message", {{"text", "Done"}})["value"], nullptr);
}

TEST(Dialogs, OptionsBecomeRequests) {
  const testing::TempDir folder;
  const std::string dir = platform::path_text(folder.path());
  const std::string file = platform::path_text(folder / "report.csv");

  auto open = decode_file_dialog(
      "dialog.open",
      {{"title", "Pick"},
       {"multiple", true},
       {"filters", {{{"name", "Tables"}, {"extensions", {"csv", "*"}}}, {{"extensions", {"txt"}}}}},
       {"defaultPath", file}});
  ASSERT_TRUE(open) << open.error();
  EXPECT_EQ(open->mode, FileDialogMode::open_file);
  EXPECT_EQ(open->title, "Pick");
  EXPECT_TRUE(open->multiple);
  ASSERT_EQ(open->filters.size(), 2u);
  EXPECT_EQ(open->filters[0].name, "Tables");
  EXPECT_EQ(open->filters[0].patterns, (std::vector<std::string>{"*.csv", "*"}));
  EXPECT_EQ(open->filters[1].name, "Files");
  EXPECT_EQ(open->start_folder, dir);
  EXPECT_EQ(open->selected_file, file);

  auto save = decode_file_dialog("dialog.save", {{"defaultPath", file}, {"multiple", true}});
  ASSERT_TRUE(save);
  EXPECT_EQ(save->mode, FileDialogMode::save);
  EXPECT_EQ(save->title, "Save File");
  EXPECT_FALSE(save->multiple) << "a save dialog picks one file";
  EXPECT_EQ(save->suggested_name, "report.csv");
  EXPECT_TRUE(save->selected_file.empty());

  auto folder_pick = decode_file_dialog("dialog.open", {{"directory", true}, {"defaultPath", dir}});
  ASSERT_TRUE(folder_pick);
  EXPECT_EQ(folder_pick->mode, FileDialogMode::open_folder);
  EXPECT_EQ(folder_pick->title, "Open Folder");
  EXPECT_EQ(folder_pick->start_folder, dir);
  EXPECT_TRUE(folder_pick->selected_file.empty());

  const std::pair<Json, const char*> ill_typed[] = {
      {{{"title", 1}}, "invalid type: integer `1`, expected a string"},
      {{{"directory", "no"}}, "invalid type: string \"no\", expected a boolean"},
      {{{"filters", "csv"}}, "invalid type: string \"csv\", expected a sequence"},
      {{{"filters", {1}}}, "invalid type: integer `1`, expected a map"},
      {{{"filters", {{{"extensions", {2}}}}}}, "invalid type: integer `2`, expected a string"},
      {{{"defaultPath", false}}, "invalid type: boolean `false`, expected a string"},
  };
  for (const auto& [options, error] : ill_typed) {
    auto decoded = decode_file_dialog("dialog.open", options);
    ASSERT_FALSE(decoded) << options.dump();
    EXPECT_EQ(decoded.error(), error);
  }
  EXPECT_TRUE(decode_file_dialog("dialog.open", {{"title", nullptr}})) << "null means absent";
}

TEST(Dialogs, MessageKindsButtonsAndAnswers) {
  struct Case {
    const char* operation;
    Json options;
    MessageKind kind;
    MessageButtons buttons;
    DialogButton pressed;
    Json result;
  };
  const Case cases[] = {
      {"dialog.message", Json::object(), MessageKind::info, MessageButtons::ok, DialogButton::ok,
       nullptr},
      {"dialog.message",
       {{"kind", "error"}},
       MessageKind::error,
       MessageButtons::ok,
       DialogButton::dismissed,
       nullptr},
      {"dialog.ask", Json::object(), MessageKind::question, MessageButtons::yes_no,
       DialogButton::yes, true},
      {"dialog.ask",
       {{"kind", "warning"}},
       MessageKind::warning,
       MessageButtons::yes_no,
       DialogButton::no,
       false},
      {"dialog.ask", Json::object(), MessageKind::question, MessageButtons::yes_no,
       DialogButton::dismissed, false},
      {"dialog.confirm", Json::object(), MessageKind::question, MessageButtons::ok_cancel,
       DialogButton::ok, true},
      {"dialog.confirm", Json::object(), MessageKind::question, MessageButtons::ok_cancel,
       DialogButton::cancel, false},
  };
  for (const auto& c : cases) {
    auto request = decode_message_dialog(c.operation, c.options);
    ASSERT_TRUE(request) << c.operation;
    EXPECT_EQ(request->kind, c.kind) << c.operation;
    EXPECT_EQ(request->buttons, c.buttons) << c.operation;
    EXPECT_EQ(request->title, "Corvane");
    EXPECT_EQ(message_dialog_result(*request, c.pressed), c.result) << c.operation;
  }
  EXPECT_FALSE(decode_message_dialog("dialog.ask", {{"text", 3}}));
  EXPECT_EQ(file_dialog_result({}, std::nullopt), nullptr) << "cancelled";
}

TEST(WindowQueries, AnswersFollowTheFacts) {
  WindowFacts facts;
  facts.scale_factor = 2;
  facts.inner_position = {10, 20};
  facts.outer_position = {5, 6};
  facts.inner_size = {500, 400};
  facts.outer_size = {510, 430};
  facts.title = "Corvane";
  facts.dark_theme = true;
  const MonitorFacts screen{"Virtual-1", {0, 0}, {1920, 1080}, 1};
  facts.current_monitor = screen;
  facts.monitors = {screen, screen};
  facts.decorated = false;
  facts.resizable = true;
  facts.deletable = true;
  facts.visible = true;
  const Json monitor{{"name", "Virtual-1"},
                     {"position", {{"x", 0}, {"y", 0}}},
                     {"size", {{"width", 1920}, {"height", 1080}}},
                     {"scaleFactor", 1.0}};
  const std::pair<const char*, Json> cases[] = {
      {"window.scaleFactor", 2.0},
      {"window.innerPosition", {{"x", 10}, {"y", 20}}},
      {"window.outerPosition", {{"x", 5}, {"y", 6}}},
      {"window.innerSize", {{"width", 500}, {"height", 400}}},
      {"window.outerSize", {{"width", 510}, {"height", 430}}},
      {"window.title", "Corvane"},
      {"window.theme", "dark"},
      {"window.currentMonitor", monitor},
      {"window.primaryMonitor", nullptr},
      {"window.availableMonitors", {monitor, monitor}},
      {"window.isFullscreen", false},
      {"window.isVisible", true},
      {"window.isDecorated", false},
      {"window.isResizable", true},
      // Without a frame there is no button to maximise, minimise or close with.
      {"window.isMaximizable", false},
      {"window.isMinimizable", false},
      {"window.isClosable", false},
  };
  for (const auto& [operation, expected] : cases) {
    auto answer = answer_window_query(operation, facts);
    ASSERT_TRUE(answer) << operation;
    EXPECT_EQ(*answer, expected) << operation;
  }
  EXPECT_EQ(answer_window_query("window.setTitle", facts).error(),
            "operation window.setTitle not found");
  EXPECT_TRUE(theme_is_dark(false, "Adwaita-Dark"));
  EXPECT_TRUE(theme_is_dark(true, "Adwaita"));
  EXPECT_FALSE(theme_is_dark(false, "Adwaita"));
}

TEST(MenuText, EachToolkitShowsTheLabelAsItReads) {
  EXPECT_EQ(toolkit_menu_label("Logs & Audit", MenuToolkit::win32), "Logs && Audit");
  EXPECT_EQ(toolkit_menu_label("Logs & Audit", MenuToolkit::gtk), "Logs & Audit");
  EXPECT_EQ(toolkit_menu_label("add_sample", MenuToolkit::gtk), "add__sample");
  EXPECT_EQ(toolkit_menu_label("add_sample", MenuToolkit::win32), "add_sample");
}

TEST(TaskQueue, RunsInOrderAndAsksForOneWakeUpAtATime) {
  TaskQueue queue;
  std::vector<int> ran;
  EXPECT_TRUE(queue.post([&] { ran.push_back(1); }));
  EXPECT_FALSE(queue.post([&] {
    ran.push_back(2);
    queue.post([&] { ran.push_back(4); });  // posted while running: still this round
  }));
  EXPECT_FALSE(queue.post([&] { ran.push_back(3); }));
  queue.run_pending();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(queue.post([] {})) << "an empty queue needs waking again";
}

TEST(WindowSpecs, MainStartsHiddenWithTheMenuAndTheSplashHasNoFrame) {
  const WindowSpec main = main_window_spec();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.width, 1400);
  EXPECT_EQ(main.height, 900);
  EXPECT_FALSE(main.visible);
  EXPECT_TRUE(main.resizable && main.decorated && main.application_menu);
  const WindowSpec splash = splash_window_spec();
  EXPECT_EQ(splash.label, "splashscreen");
  EXPECT_EQ(splash.page, "splash.html");
  EXPECT_EQ(splash.width, 500);
  EXPECT_EQ(splash.height, 400);
  EXPECT_TRUE(splash.visible && splash.focused);
  EXPECT_FALSE(splash.resizable || splash.decorated || splash.application_menu);
}

}  // namespace
}  // namespace corvane::shell

namespace corvane::shell {
namespace {

// Scripts for a page that has not arrived wait for it; a closed window runs none.
TEST(FirstPage, HoldsScriptsUntilThePageArrivesAndDropsThemWhenTheWindowCloses) {
  FirstPage loading;
  EXPECT_TRUE(loading.hold("a"));
  EXPECT_TRUE(loading.hold("b"));
  EXPECT_EQ(loading.arrived(false), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(loading.hold("c")) << "after the page, scripts run at once";
  loading.wait(std::chrono::hours(1));  // returns at once: the page is there

  FirstPage closing;
  EXPECT_TRUE(closing.hold("a"));
  EXPECT_TRUE(closing.arrived(true).empty());
  closing.wait(std::chrono::hours(1));  // returns at once: the window is gone
}

// Main's page under the server's name counts as the server's only if the port was ours when
// it arrived; the port is asked about that page alone, and the shell's own load matches once.
TEST(ShownDocument, TheServerPageCountsOnlyWhenThePortWasOursAtItsArrival) {
  int asked = 0;
  bool ours = true;
  const auto port_is_ours = [&] {
    ++asked;
    return ours;
  };
  ShownDocument document;

  ASSERT_TRUE(document.commit(main_label, "http://localhost:8001/app", port_is_ours));
  EXPECT_EQ(document.origin(), "http://localhost:8001");
  EXPECT_TRUE(document.admitted(main_label));
  EXPECT_TRUE(document.verified_sender("http://localhost:8001/other"));
  EXPECT_FALSE(document.verified_sender("http://127.0.0.1:8001/app")) << "another origin";

  ASSERT_TRUE(document.commit(splash_label, "http://localhost:8001/app", port_is_ours));
  ASSERT_TRUE(document.commit(main_label, "corvane://localhost/index.html", port_is_ours));
  EXPECT_EQ(asked, 1) << "asked for main's server page only";

  ours = false;
  const auto taken = document.commit(main_label, "http://localhost:8001/app", port_is_ours);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "Le port 8001 est déjà utilisé par un autre programme");
  EXPECT_FALSE(document.admitted(main_label));
  EXPECT_FALSE(document.verified_sender("http://localhost:8001/app"));

  EXPECT_EQ(document.start_shell_load("stopped.html"), "corvane://localhost/stopped.html");
  EXPECT_FALSE(document.take_shell_load("corvane://localhost/index.html"));
  EXPECT_TRUE(document.take_shell_load("corvane://localhost/stopped.html"));
  EXPECT_FALSE(document.take_shell_load("corvane://localhost/stopped.html")) << "once only";
}

}  // namespace
}  // namespace corvane::shell
