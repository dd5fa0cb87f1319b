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

// Parses a JSON text literal into the Json type taken by the commands.
Json parse(const char* text) {
  return Json::parse(text);
}

class Commands : public ::testing::Test {
 protected:
  // Stands in for the user's local data folder; the configuration is written under user/Corvane.
  testing::TempDir user;
  testing::TempDir files;
  // Set for the fixture's lifetime so the configuration code finds the temporary folder.
  testing::EnvVar local{"LOCALAPPDATA", user.path().string()};
  // In-memory registry, read by the language commands as the first place to look for a
  // configuration.
  platform::MemoryRegistry registry;
  // Statuses passed to exit_process, which only records them, so the test process keeps running.
  std::vector<int> exits;
  // Lets the restart tests check that a new instance is started before the exit.
  std::vector<std::string> events;  // what the restart and exit hooks saw, in order
  CommandContext context = [this] {
    CommandContext c;
    c.security_token = "tok-XYZ_09";
    c.backend = std::make_shared<BackendProcess>();
    c.backend_settings.names = testing::unique_server_names();
    // The registry plus a lookup that returns no path.
    c.config_places = {&registry, [] { return std::optional<fs::path>(); }};
    // Points at port 1 on loopback; tests that need a server replace it with their own URL.
    c.api_base_url = "http://127.0.0.1:" + std::to_string(1);
    // The servers of these tests run inside the test process, not as the started server.
    c.verify_server_identity = false;
    c.start_new_instance = [this]() -> std::expected<void, std::string> {
      events.push_back("start");
      return {};
    };
    // Records the call instead of ending the process.
    c.exit_process = [this](int status) {
      events.push_back("exit");
      exits.push_back(status);
    };
    return c;
  }();

  // Goes through handle_command, the same entry used for calls from the page.
  std::expected<Json, std::string> call(std::string_view name, const Json& args) {
    return handle_command(name, args, context);
  }
};

TEST_F(Commands, ArgumentsAreDecodedBeforeAnythingRuns) {
  // Answers every request with 200 and an empty object, so any command body that reached the API
  // would show up in requests().
  RawHttpServer server([](const std::string&, int c) {
    RawHttpServer::send_all(c, RawHttpServer::answer(200, "{}"));
  });
  context.api_base_url = server.url();
  struct Case {
    const char* command;
    const char* arguments;
    std::string error;
  };
  // Argument decoding comes before the body runs: a missing key names the command and key, and a
  // wrong type names the received type and the expected one. Arguments that are not an object
  // count as a missing key, and command names match only in the exact case.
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
  // Nothing logged: the bodies, which log as they start, never ran.
  EXPECT_TRUE(log.out().empty()) << "no command body ran";
  EXPECT_TRUE(server.requests().empty());
  // No decoding failure creates the configuration folder.
  EXPECT_FALSE(fs::exists(user / "Corvane"));
}

// Members the command does not use are ignored, and get_security_token accepts any JSON value,
// even null or an array.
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
  // Each file comes back unchanged, BOM and CRLF included; "é 日本" logs 9 bytes: 2 for é, 1 for the
  // space and 3 for each of the other two characters.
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
  // Every failure is returned as "Failed to read file: " plus the reason and logged with the same
  // reason; non-UTF-8 content fails like a system error.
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

// The old content is longer than the new one, so the check proves the file is truncated rather
// than overwritten in place.
TEST_F(Commands, WritingTextFiles) {
  const std::string path = (files / "out.txt").string();
  testing::write_file(path, "a much longer previous content");
  ::chmod(path.c_str(), 0640);
  LogCapture log;
  // Success returns JSON null; "é" is written as its two UTF-8 bytes, as the log's "(2 bytes)"
  // shows.
  EXPECT_EQ(call("write_text_file", {{"path", path}, {"content", "é"}}).value(), Json(nullptr));
  EXPECT_EQ(testing::read_file(path), "\xC3\xA9");
  EXPECT_EQ(log.out(),
            (std::vector<std::string>{"[Command] write_text_file: " + path + " (2 bytes)",
                                      "  ✅ File written successfully"}));
  struct stat info {};
  ::stat(path.c_str(), &info);
  // Writing keeps the file's existing mode bits.
  EXPECT_EQ(info.st_mode & 0777, 0640u) << "the file keeps its permissions";

  // Empty content leaves an empty file, and CRLF is written without translation.
  EXPECT_TRUE(call("write_text_file", {{"path", path}, {"content", ""}}).has_value());
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_TRUE(call("write_text_file", {{"path", path}, {"content", "a\r\nb"}}).has_value());
  EXPECT_EQ(testing::read_file(path), "a\r\nb");

  // Missing parent folders are not created: the write fails and nothing appears under files/no.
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
    // The limit applies only inside this block, so the checks after it can read the file again.
    testing::FileSizeLimit limit(4);
    result = call("write_text_file", {{"path", path}, {"content", "replacement text"}});
  }
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Failed to write file: File too large (os error 27)");
  EXPECT_EQ(testing::read_file(path), "precious");
  // Only keep.txt is left in the folder, so the failed write left no other file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(files.path()), fs::directory_iterator()), 1);
}

TEST_F(Commands, LanguageIsReadAndChangedThroughTheConfiguration) {
  registry.set_string("Language", "fr");
  LogCapture log;
  EXPECT_EQ(call("set_app_language", {{"language", "en"}}).value(), "en");
  // The first set loads the configuration from the registry (fr), saves it, then saves the new
  // language, in that order.
  EXPECT_EQ(log.out(),
            (std::vector<std::string>{
                "[Command] set_app_language: en", "[Config] Loaded from registry: language=fr",
                "[Config] Saved language: fr", "[Config] Saved language: en"}));
  EXPECT_EQ(call("get_app_language", Json::object()).value(), "en");
  EXPECT_EQ(call("set_app_language", {{"language", "de"}}).value(), "de");
  EXPECT_EQ(call("get_app_language", Json::object()).value(), "de");

  // A save that cannot write the file fails and leaves the language as it was.
  fs::remove(user / "Corvane" / "config.json");
  // A folder in place of config.json makes the save fail.
  fs::create_directories(user / "Corvane" / "config.json");
  const auto failed = call("set_app_language", {{"language", "en"}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("Failed to write config: ")) << failed.error();
  // The failed save leaves the language at the value it had before.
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
    // A sleeping process plays the server; the shutdown request goes to port 1, so the stop has to
    // end the process itself.
    auto child = platform::spawn({"/bin/sleep", {"60"}, {}, {}, true});
    ASSERT_TRUE(child.has_value());
    const long pid = child->id();
    context.backend->child = std::move(*child);
    context.backend_settings.server_url = "http://localhost:" + std::to_string(1);
    context.backend_settings.shutdown_pause = std::chrono::milliseconds(10);
    bool server_gone_at_start = false;
    // waitpid with WNOHANG returns 0 only while the child is still running, so a non-zero result
    // means the server was already gone when the new instance was started.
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
      // The new instance is started before the exit, and both happen only after the stop.
      EXPECT_EQ(events, (std::vector<std::string>{"start", "exit"}));
    } else {
      // Quitting stops the server and exits with status 0, without starting a new instance.
      stop_server_and_exit(context);
      EXPECT_EQ(events, std::vector<std::string>{"exit"});
    }
    EXPECT_EQ(exits.back(), 0);
    EXPECT_FALSE(context.backend->child.has_value());
    EXPECT_EQ(log.out().back(), "[App] Backend arrêté");
    // kill with signal 0 fails once the process has been reaped.
    EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), -1) << "the server process is gone and reaped";
  }
}

// A new instance that cannot start must not take this one with it.
TEST_F(Commands, RelaunchThatCannotStartKeepsThisInstanceAndSaysWhy) {
  // The new instance fails to start; relaunch_app returns that error and the exit hook is never
  // called.
  context.start_new_instance = []() -> std::expected<void, std::string> {
    return std::unexpected(std::string("No such file or directory (os error 2)"));
  };
  exits.clear();
  const auto result = call("relaunch_app", Json::object());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(exits.empty()) << "the process was ended";
}

}  // namespace
}  // namespace corvane
