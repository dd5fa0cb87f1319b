// The shell's own machinery with pages of the test's own: the content security policy of
// embedded pages and the page interface (commands, events).
#include <gtest/gtest.h>

#include "commands/command_handler.hpp"
#include "shell/shell.hpp"

namespace corvane {
namespace {

using Json = nlohmann::ordered_json;

// Runs the shell with the embedded test page in the splash window and returns what the page
// reported through the `report` command.
Json run_page() {
  Json reported;
  shell::ShellConfig config;
  Application* application = nullptr;
  config.setup = [&](Application& app) -> std::expected<void, std::string> {
    application = &app;
    auto window = app.open_window(splash_window_spec());
    if (!window) return std::unexpected(window.error());
    return {};
  };
  config.command = [&](std::string_view name, const Json& arguments,
                       Window&) -> std::expected<Json, std::string> {
    if (name == "report") {
      reported = arguments;
      // Closing both windows ends the application.
      for (const char* label : {splash_label, main_label})
        if (auto window = application->find_window(label)) window->close();
      return Json(nullptr);
    }
    CommandContext context;
    return handle_command(name, arguments, context);
  };
  char program[] = "corvane_page_tests";
  char* argv[] = {program, nullptr};
  shell::run_application(std::move(config), 1, argv);
  return reported;
}

TEST(EmbeddedPage, PolicyAdmitsOnlyTheHashedScriptAndTheNoncedStyle) {
  const Json result = run_page();
  ASSERT_TRUE(result.is_object()) << "the page never reported";
  EXPECT_EQ(result["nonceStyle"], "rgb(1, 2, 3)");
  EXPECT_NE(result["plainStyle"], "rgb(4, 5, 6)") << "a style element without the nonce is blocked";
  EXPECT_NE(result["attributeStyle"], "rgb(7, 8, 9)") << "style attributes are blocked";
  EXPECT_FALSE(result["earlyScript"].get<bool>())
      << "an inline script other than the hashed one is blocked";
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
  EXPECT_EQ(result["events"], (Json{"first:1", "second:1", "second:2"}))
      << "an unlistened handler hears nothing";
}

}  // namespace
}  // namespace corvane
