// The native commands: argument decoding, text files, language, token, restart, API access.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>

#include "commands/api_access.hpp"
#include "commands/command_handler.hpp"
#include "support/raw_http_server.hpp"
#include "support/test_support.hpp"
#include "support/wait_for.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::RawHttpServer;

Json parse(const char* text) {
  return Json::parse(text);
}

class Commands : public ::testing::Test {
 protected:
  testing::TempDir user;
  testing::TempDir files;
  testing::EnvVar local{"LOCALAPPDATA", user.path().string()};
  platform::MemoryRegistry registry;
  std::vector<int> exits;
  std::vector<std::string> events;  // what the restart and exit hooks saw, in order
  CommandContext context = [this] {
    CommandContext c;
    c.security_token = "tok-XYZ_09";
    c.backend = std::make_shared<BackendProcess>();
    c.backend_settings.names = testing::unique_server_names();
    c.config_places = {&registry, [] { return std::optional<fs::path>(); }};
    c.api_base_url = "http://127.0.0.1:" + std::to_string(1);
    // The servers of these tests run inside the test process, not as the started server.
    c.verify_server_identity = false;
    c.start_new_instance = [this]() -> std::expected<void, std::string> {
      events.push_back("start");
      return {};
    };
    c.exit_process = [this](int status) {
      events.push_back("exit");
      exits.push_back(status);
    };
    return c;
  }();

  std::expected<Json, std::string> call(std::string_view name, const Json& args) {
    return handle_command(name, args, context);
  }
};

TEST_F(Commands, ArgumentsAreDecodedBeforeAnythingRuns) {
  RawHttpServer server([](const std::string&, int c) {
    RawHttpServer::send_all(c, RawHttpServer::answer(200, "{}"));
  });
  context.api_base_url = server.url();
  struct Case {
    const char* command;
    const char* arguments;
    std::string error;
  };
  const Case cases[] = {
      {"read_text_file", R"({})", "command read_text_file missing required key path"},
      {"read_text_file", R"({"path":5})", "invalid type: integer `5`, expected a string"},
      {"read_text_file", R"({"path":null})", "invalid type: null, expected a string"},
      {"read_text_file", R"({"path":["a"]})", "invalid type: sequence, expected a string"},
      {"read_text_file", R"("path")", "command read_text_file missing required key path"},
      {"read_text_file", R"(null)", "command read_text_file missing required key path"},
      {"write_text_file", R"({"content":"x"})",
       "command write_text_file missing required key path"},
      {"write_text_file", R"({"path":"/tmp/x","content":{}})",
       "invalid type: map, expected a string"},
      {"write_text_file", R"({"path":false,"content":1})",
       "invalid type: boolean `false`, expected a string"},
      {"set_app_language", R"({"lang":"en"})",
       "command set_app_language missing required key language"},
      {"set_app_language", R"({"language":1.5})",
       "invalid type: floating point `1.5`, expected a string"},
      {"resolve_authorization", R"({"clientId":"a","authorized":true})",
       "command resolve_authorization missing required key remember"},
      {"resolve_authorization", R"({"clientId":"a","authorized":"true","remember":false})",
       "invalid type: string \"true\", expected a boolean"},
      {"resolve_authorization", R"({"clientId":"a","authorized":1,"remember":false})",
       "invalid type: integer `1`, expected a boolean"},
      {"resolve_authorization", R"({"authorized":1})",
       "command resolve_authorization missing required key clientId"},
      {"set_api_access_mode", R"({"mode":null})", "invalid type: null, expected a string"},
      {"revoke_api_client", R"({"client_id":"a"})",
       "command revoke_api_client missing required key clientId"},
      {"Get_Security_Token", R"({})", "command Get_Security_Token not found"},
      {"open_file", R"({"path":"/"})", "command open_file not found"},
  };
  LogCapture log;
  for (const auto& c : cases) {
    const auto result = call(c.command, parse(c.arguments));
    ASSERT_FALSE(result.has_value()) << c.command << " " << c.arguments;
    EXPECT_EQ(result.error(), c.error) << c.command << " " << c.arguments;
  }
  EXPECT_TRUE(log.out().empty()) << "no command body ran";
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(user / "Corvane"));
}

TEST_F(Commands, ExtraMembersAreIgnoredAndArgumentlessCommandsTakeAnything) {
  for (const char* arguments : {R"({})", R"({"x":1})", R"([1,2])", R"(null)", R"("text")"})
    EXPECT_EQ(call("get_security_token", parse(arguments)).value(), "tok-XYZ_09");
  testing::write_file(files / "a.txt", "hi");
  LogCapture quiet;
  EXPECT_EQ(call("read_text_file", {{"path", (files / "a.txt").string()}, {"extra", 1}}).value(),
            "hi");
}

TEST_F(Commands, ReadingTextFiles) {
  struct Case {
    std::string name;
    std::string bytes;
  };
  const Case readable[] = {
      {"empty", ""},
      {"bom", "\xEF\xBB\xBFwith mark"},
      {"crlf", "one\r\ntwo\r\n"},
      {"utf8", "é 日本"},
  };
  for (const auto& c : readable) {
    testing::write_file(files / c.name, c.bytes);
    LogCapture log;
    const std::string path = (files / c.name).string();
    EXPECT_EQ(call("read_text_file", {{"path", path}}).value(), c.bytes);
    EXPECT_EQ(log.out(), (std::vector<std::string>{
                             "[Command] read_text_file: " + path,
                             "  ✅ File read: " + std::to_string(c.bytes.size()) + " bytes"}));
  }

  testing::write_file(files / "latin1", "caf\xE9");
  const std::pair<fs::path, std::string> failing[] = {
      {files / "latin1", "stream did not contain valid UTF-8"},
      {files / "missing", "No such file or directory (os error 2)"},
      {files.path(), "Is a directory (os error 21)"},
  };
  for (const auto& [path, reason] : failing) {
    LogCapture log;
    EXPECT_EQ(call("read_text_file", {{"path", path.string()}}).error(),
              "Failed to read file: " + reason);
    EXPECT_EQ(log.out().back(), "  ❌ Error reading file: " + reason);
  }
}

TEST_F(Commands, WritingTextFiles) {
  const std::string path = (files / "out.txt").string();
  testing::write_file(path, "a much longer previous content");
  ::chmod(path.c_str(), 0640);
  LogCapture log;
  EXPECT_EQ(call("write_text_file", {{"path", path}, {"content", "é"}}).value(), Json(nullptr));
  EXPECT_EQ(testing::read_file(path), "\xC3\xA9");
  EXPECT_EQ(log.out(),
            (std::vector<std::string>{"[Command] write_text_file: " + path + " (2 bytes)",
                                      "  ✅ File written successfully"}));
  struct stat info {};
  ::stat(path.c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0640u) << "the file keeps its permissions";

  EXPECT_TRUE(call("write_text_file", {{"path", path}, {"content", ""}}).has_value());
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_TRUE(call("write_text_file", {{"path", path}, {"content", "a\r\nb"}}).has_value());
  EXPECT_EQ(testing::read_file(path), "a\r\nb");

  const fs::path nowhere = files / "no" / "such" / "dir" / "f.txt";
  log.clear();
  EXPECT_EQ(call("write_text_file", {{"path", nowhere.string()}, {"content", "x"}}).error(),
            "Failed to write file: No such file or directory (os error 2)");
  EXPECT_EQ(log.out().back(), "  ❌ Error writing file: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(files / "no"));
}

TEST_F(Commands, FailedWriteKeepsTheOldContent) {
  const std::string path = (files / "keep.txt").string();
  testing::write_file(path, "precious");
  LogCapture quiet;
  std::expected<Json, std::string> result;
  {
    testing::FileSizeLimit limit(4);
    result = call("write_text_file", {{"path", path}, {"content", "replacement text"}});
  }
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Failed to write file: File too large (os error 27)");
  EXPECT_EQ(testing::read_file(path), "precious");
  EXPECT_EQ(std::distance(fs::directory_iterator(files.path()), fs::directory_iterator()), 1);
}

TEST_F(Commands, LanguageIsReadAndChangedThroughTheConfiguration) {
  registry.set_string("Language", "fr");
  LogCapture log;
  EXPECT_EQ(call("set_app_language", {{"language", "en"}}).value(), "en");
  EXPECT_EQ(log.out(),
            (std::vector<std::string>{
                "[Command] set_app_language: en", "[Config] Loaded from registry: language=fr",
                "[Config] Saved language: fr", "[Config] Saved language: en"}));
  EXPECT_EQ(call("get_app_language", Json::object()).value(), "en");
  EXPECT_EQ(call("set_app_language", {{"language", "de"}}).value(), "de");
  EXPECT_EQ(call("get_app_language", Json::object()).value(), "de");

  // A save that cannot write the file fails and leaves the language as it was.
  fs::remove(user / "Corvane" / "config.json");
  fs::create_directories(user / "Corvane" / "config.json");
  const auto failed = call("set_app_language", {{"language", "en"}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("Failed to write config: ")) << failed.error();
  EXPECT_EQ(call("get_app_language", Json::object()).value(), "de");
}

TEST_F(Commands, TokenIsTheSameOnEveryCall) {
  EXPECT_EQ(call("get_security_token", Json::object()).value(), "tok-XYZ_09");
  EXPECT_EQ(call("get_security_token", Json::object()).value(), "tok-XYZ_09");
}

// Relaunch and quit stop this run's server before the process ends; the new instance is started
// only once the server is gone.
TEST_F(Commands, RelaunchAndQuitStopTheServerFirst) {
  for (const bool relaunch : {true, false}) {
    auto child = platform::spawn({"/bin/sleep", {"60"}, {}, {}, true});
    ASSERT_TRUE(child.has_value());
    const long pid = child->id();
    context.backend->child = std::move(*child);
    context.backend_settings.server_url = "http://localhost:" + std::to_string(1);
    context.backend_settings.shutdown_pause = std::chrono::milliseconds(10);
    bool server_gone_at_start = false;
    context.start_new_instance = [&]() -> std::expected<void, std::string> {
      server_gone_at_start = ::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG) != 0;
      events.push_back("start");
      return {};
    };
    events.clear();
    LogCapture log;
    if (relaunch) {
      (void)call("relaunch_app", Json::object());
      EXPECT_EQ(log.out().front(), "[Command] relaunch_app");
      EXPECT_TRUE(server_gone_at_start);
      EXPECT_EQ(events, (std::vector<std::string>{"start", "exit"}));
    } else {
      stop_server_and_exit(context);
      EXPECT_EQ(events, std::vector<std::string>{"exit"});
    }
    EXPECT_EQ(exits.back(), 0);
    EXPECT_FALSE(context.backend->child.has_value());
    EXPECT_EQ(log.out().back(), "[App] Backend arrêté");
    EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), -1) << "the server process is gone and reaped";
  }
}

// A new instance that cannot start must not take this one with it.
TEST_F(Commands, RelaunchThatCannotStartKeepsThisInstanceAndSaysWhy) {
  context.start_new_instance = []() -> std::expected<void, std::string> {
    return std::unexpected(std::string("No such file or directory (os error 2)"));
  };
  exits.clear();
  const auto result = call("relaunch_app", Json::object());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(exits.empty()) << "the process was ended";
}

class ApiAccess : public Commands {
 protected:
  std::string answer_body = "{}";
  int answer_status = 200;
  RawHttpServer server{[this](const std::string&, int c) {
    RawHttpServer::send_all(c, RawHttpServer::answer(answer_status, answer_body));
  }};
  void SetUp() override { context.api_base_url = server.url(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(server.port()); }
};

TEST_F(ApiAccess, RequestsCarryTheTokenThenTheContentTypeAndCompactBodies) {
  answer_body = R"({"authorized":true})";
  EXPECT_EQ(call("resolve_authorization",
                 {{"clientId", "abc"}, {"authorized", true}, {"remember", false}})
                .value(),
            true);
  answer_body = R"({"success":true})";
  EXPECT_EQ(call("set_api_access_mode", {{"mode", ""}}).value(), true);
  EXPECT_EQ(call("revoke_api_client", {{"clientId", "a/b"}}).value(), true);
  EXPECT_EQ(call("revoke_api_client", {{"clientId", "Az-09_x"}}).value(), true);
  EXPECT_EQ(call("get_pending_authorizations", Json::object()).value(),
            parse(R"({"success":true})"));
  EXPECT_TRUE(call("get_api_access_config", Json::object()).has_value());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 6u);
  const std::string post_headers =
      "Host: " + host() +
      "\r\nAccept: */*\r\nX-Corvane-Token: tok-XYZ_09\r\nContent-Type: application/json\r\n";
  EXPECT_EQ(requests[0],
            "POST /api/local/authorize-client HTTP/1.1\r\n" + post_headers +
                "Content-Length: "
                "54\r\n\r\n{\"client_id\":\"abc\",\"authorized\":true,\"remember\":false}");
  EXPECT_EQ(requests[1], "POST /api/local/api-access-config HTTP/1.1\r\n" + post_headers +
                             "Content-Length: 11\r\n\r\n{\"mode\":\"\"}");
  const std::string get_headers =
      "Host: " + host() + "\r\nAccept: */*\r\nX-Corvane-Token: tok-XYZ_09\r\n\r\n";
  EXPECT_EQ(requests[2], "DELETE /api/local/authorized-client/a%2Fb HTTP/1.1\r\n" + get_headers);
  EXPECT_EQ(requests[3], "DELETE /api/local/authorized-client/Az-09_x HTTP/1.1\r\n" + get_headers);
  EXPECT_EQ(requests[4], "GET /api/local/pending-authorizations HTTP/1.1\r\n" + get_headers);
  EXPECT_EQ(requests[5], "GET /api/local/api-access-config HTTP/1.1\r\n" + get_headers);
}

TEST_F(ApiAccess, BooleanResultsComeOnlyFromTheRightMember) {
  struct Case {
    const char* command;
    const char* answer;
    bool result;
  };
  const Case cases[] = {
      {"resolve_authorization", R"({"authorized":true})", true},
      {"resolve_authorization", R"({"success":true})", false},
      {"resolve_authorization", R"({"authorized":"true"})", false},
      {"resolve_authorization", R"([{"authorized":true}])", false},
      {"set_api_access_mode", R"({"success":true,"mode":"open"})", true},
      {"set_api_access_mode", R"([true])", false},
      {"set_api_access_mode", R"({"success":1})", false},
      {"revoke_api_client", R"({"success":false})", false},
      {"revoke_api_client", R"("success")", false},
  };
  const Json arguments = {
      {"clientId", "c"}, {"authorized", true}, {"remember", true}, {"mode", "m"}};
  for (const auto& c : cases) {
    answer_body = c.answer;
    EXPECT_EQ(call(c.command, arguments).value(), c.result) << c.command << " " << c.answer;
  }
}

TEST_F(ApiAccess, JsonAnswersPassThroughInTheServersOrder) {
  answer_body = R"([{"z":1,"a":{"y":2,"b":3}},{"m":null}])";
  EXPECT_EQ(call("get_pending_authorizations", Json::object()).value().dump(), answer_body);
  answer_body = "\"caf\xE9\"";
  EXPECT_EQ(call("get_api_access_config", Json::object()).value(), "caf\xEF\xBF\xBD");
}

TEST_F(ApiAccess, FailuresAreWordedFromTheRequest) {
  const std::string config_url = server.url() + "/api/local/api-access-config";
  answer_status = 401;
  EXPECT_EQ(call("get_api_access_config", Json::object()).error(),
            config_url + ": status code 401");
  answer_status = 204;
  answer_body = "";
  const auto empty = call("get_api_access_config", Json::object());
  ASSERT_FALSE(empty.has_value());
  EXPECT_NE(empty.error().find("unexpected end of input"), std::string::npos) << empty.error();
  EXPECT_NE(empty.error().find(" at line 1 column "), std::string::npos) << empty.error();
  answer_status = 200;
  answer_body = "{\"a\":\n tru}";
  EXPECT_TRUE(
      call("get_api_access_config", Json::object()).error().ends_with("at line 2 column 5"));
}

TEST_F(ApiAccess, RedirectsAreFollowedAndNamedInErrors) {
  RawHttpServer moving([](const std::string& request, int c) {
    if (request.starts_with("GET /api/local/api-access-config "))
      RawHttpServer::send_all(c, RawHttpServer::answer(302, "", "Location: /elsewhere\r\n"));
    else
      RawHttpServer::send_all(c, RawHttpServer::answer(403, "{}"));
  });
  context.api_base_url = moving.url();
  EXPECT_EQ(call("get_api_access_config", Json::object()).error(),
            moving.url() + "/elsewhere: status code 403 (redirected from " + moving.url() +
                "/api/local/api-access-config)");
  EXPECT_NE(moving.requests().back().find("X-Corvane-Token: tok-XYZ_09"), std::string::npos)
      << "the same-origin redirect keeps the token";
}

// A redirect to another origin (here another loopback address) must not take the token along.
TEST_F(ApiAccess, RedirectsElsewhereFailAndNeverCarryTheToken) {
  RawHttpServer elsewhere(
      [](const std::string&, int c) {
        RawHttpServer::send_all(c, RawHttpServer::answer(200, "{}"));
      },
      "127.0.0.2");
  for (const std::string& target :
       {elsewhere.url() + "/steal", "//" + elsewhere.url().substr(7) + "/x"}) {
    RawHttpServer moving([&](const std::string&, int c) {
      RawHttpServer::send_all(c, RawHttpServer::answer(302, "", "Location: " + target + "\r\n"));
    });
    context.api_base_url = moving.url();
    const auto result = call("get_api_access_config", Json::object());
    ASSERT_FALSE(result.has_value()) << target;
    EXPECT_EQ(result.error(), moving.url() +
                                  "/api/local/api-access-config: Redirect Refused: the "
                                  "answer redirected to " +
                                  elsewhere.url() + (target.ends_with("/x") ? "/x" : "/steal") +
                                  ", outside " + moving.url() + "; nothing was sent there");
  }
  EXPECT_TRUE(elsewhere.requests().empty()) << elsewhere.requests().front();
}

TEST_F(ApiAccess, RefusedConnectionStartsWithTheUrl) {
  context.api_base_url = "http://127.0.0.1:" + std::to_string(1);
  const auto result = call("get_pending_authorizations", Json::object());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with(
      "http://127.0.0.1:1/api/local/pending-authorizations: Connection Failed: "))
      << result.error();
  EXPECT_TRUE(result.error().ends_with("Connection refused (os error 111)")) << result.error();
}

TEST_F(ApiAccess, BodiesOverTenMebibytesAreRefused) {
  RawHttpServer big([](const std::string&, int c) {
    const size_t size = 10 * 1024 * 1024 + 1;
    RawHttpServer::send_all(
        c, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
    RawHttpServer::send_all(c, std::string(size, ' '));
  });
  context.api_base_url = big.url();
  EXPECT_EQ(call("get_pending_authorizations", Json::object()).error(),
            "response too big for into_string");
}

TEST_F(ApiAccess, TheTokenGoesOnlyToTheServerThisRunStarted) {
  // Another program holds the port (here: this test process), and no server of ours runs.
  context.verify_server_identity = true;
  const auto result = call("get_api_access_config", Json::object());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            server.url() + "/api/local/api-access-config: Untrusted Server: the program on port " +
                std::to_string(server.port()) +
                " is not the analysis server started by Corvane; the token was not sent");
  EXPECT_TRUE(server.requests().empty());
  // Nothing listening at all: the usual connection failure.
  context.api_base_url = "http://127.0.0.1:1";
  EXPECT_NE(call("get_api_access_config", Json::object()).error().find(": Connection Failed: "),
            std::string::npos);
}

// Peers that misbehave: every failure is bounded and worded from the request.
TEST_F(ApiAccess, HostilePeersFailBoundedWithTheirTexts) {
  struct Case {
    std::string name;
    std::function<void(int)> answer;
    std::string expected_start;
  };
  // The silent peer holds the connection until the test lets it go, far beyond the call's
  // bound: only the call's own time-out can end the call.
  std::atomic<bool> release = false;
  const Case cases[] = {
      {"never answers",
       [&](int) {
         while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
       },
       "/api/local/pending-authorizations: Network Error: "},
      {"malformed status line",
       [](int c) { RawHttpServer::send_all(c, "NOT-HTTP garbage\r\n\r\n"); },
       "/api/local/pending-authorizations: "},
      {"closes mid-body",
       [](int c) {
         RawHttpServer::send_all(c, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\":");
       },
       "transfer closed with 95 bytes remaining to read"},
      {"endless body",
       [](int c) {
         RawHttpServer::send_all(c, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
         const std::string chunk = "100000\r\n" + std::string(0x100000, 'x') + "\r\n";
         for (int i = 0; i < 12; ++i) RawHttpServer::send_all(c, chunk);
       },
       "response too big for into_string"},
  };
  for (const auto& c : cases) {
    release = false;
    RawHttpServer peer([&](const std::string&, int connection) { c.answer(connection); });
    context.api_base_url = peer.url();
    // Short enough for the silent peer, long enough for 10 MiB under a sanitizer.
    const auto bound = std::chrono::milliseconds(c.name == "never answers" ? 300 : 20000);
    context.api_total_timeout = bound;
    const auto started = std::chrono::steady_clock::now();
    const auto result = call("get_pending_authorizations", Json::object());
    const auto took = std::chrono::steady_clock::now() - started;
    release = true;
    ASSERT_FALSE(result.has_value()) << c.name;
    if (c.expected_start.starts_with("/"))
      EXPECT_TRUE(result.error().starts_with(peer.url() + c.expected_start))
          << c.name << ": " << result.error();
    else
      EXPECT_TRUE(result.error().starts_with(c.expected_start)) << c.name << ": " << result.error();
    // Generous, so a loaded machine does not fail it; an ignored time-out would take 30 s.
    if (c.name == "never answers") {
      EXPECT_GE(took, bound) << "ended before its time-out: not the bound at work";
      EXPECT_LT(took, bound + std::chrono::seconds(5)) << "the time-out was not applied";
    }
  }
}

TEST_F(ApiAccess, CommandsPrintNothing) {
  LogCapture log;
  (void)call("get_pending_authorizations", Json::object());
  context.api_base_url = "http://127.0.0.1:1";
  (void)call("revoke_api_client", {{"clientId", "x"}});
  EXPECT_TRUE(log.all().empty());
}

}  // namespace
}  // namespace corvane
