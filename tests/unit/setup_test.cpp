// The set-up step against a recording application: order of work, shared state, the thread.
#include "main/setup.hpp"

#include <gtest/gtest.h>

#include "support/fake_window.hpp"
#include "support/test_support.hpp"

namespace corvane {
namespace {

class RecordingApplication final : public Application {
 public:
  std::vector<WindowSpec> opened;
  std::map<std::string, WindowHandle> windows;
  SharedState shared;
  bool fail_open = false;

  std::expected<WindowHandle, std::string> open_window(const WindowSpec& spec) override {
    if (fail_open) return std::unexpected(std::string("no display"));
    opened.push_back(spec);
    auto window = std::make_shared<testing::FakeWindow>(spec.label);
    windows[spec.label] = window;
    return WindowHandle(window);
  }
  WindowHandle find_window(std::string_view label) override {
    const auto found = windows.find(std::string(label));
    return found == windows.end() ? nullptr : found->second;
  }
  SharedState& state() override { return shared; }
  void bring_to_front(const std::string&) override {}
};

class Setup : public ::testing::Test {
 protected:
  testing::TempDir user;
  testing::EnvVar local{"LOCALAPPDATA", user.path().string()};
  platform::MemoryRegistry registry;
  RecordingApplication app;
  std::function<void()> thread_work;
  SetupOptions options = [this] {
    SetupOptions o;
    o.config = {&registry, [] { return std::optional<std::filesystem::path>(); }};
    o.start_thread = [this](std::function<void()> work) {
      // What the thread will find: the token is already shared when it starts.
      EXPECT_TRUE(app.shared.has_security_token);
      thread_work = std::move(work);
    };
    return o;
  }();
};

TEST_F(Setup, OpensTheSplashMakesTheTokenAndStartsTheThread) {
  app.windows[main_label] = std::make_shared<testing::FakeWindow>(main_label);
  testing::write_file(user / "Corvane" / "config.json",
                      R"({"language":"en","network_mode":"offline"})");
  testing::LogCapture log;
  ASSERT_TRUE(run_setup(app, options).has_value());

  ASSERT_EQ(app.opened.size(), 1u);
  const WindowSpec& splash = app.opened.front();
  EXPECT_EQ(splash.label, "splashscreen");
  EXPECT_EQ(splash.page, "splash.html");
  EXPECT_EQ(std::make_pair(splash.width, splash.height), std::make_pair(500, 400));
  EXPECT_FALSE(splash.resizable);
  EXPECT_FALSE(splash.decorated);
  EXPECT_FALSE(splash.application_menu);
  EXPECT_TRUE(app.shared.backend);
  EXPECT_EQ(app.shared.security_token.size(), 43u);
  EXPECT_EQ(log.out(), (std::vector<std::string>{"[Security] Token de securite genere",
                                                 "[Config] Loaded language: en",
                                                 "[Config] Loaded language: en"}));
  ASSERT_TRUE(thread_work);
}

TEST_F(Setup, FailuresBeforeTheThreadStopTheStart) {
  app.fail_open = true;
  EXPECT_EQ(run_setup(app, options).error(), "no display");
  EXPECT_FALSE(thread_work);

  app.fail_open = false;
  EXPECT_EQ(run_setup(app, options).error(), "window main not found");
  EXPECT_FALSE(app.shared.has_security_token);

  app.windows[main_label] = std::make_shared<testing::FakeWindow>(main_label);
  options.start_thread = [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  testing::LogCapture quiet;
  EXPECT_EQ(run_setup(app, options).error(), "failed to spawn thread");
}

}  // namespace
}  // namespace corvane
