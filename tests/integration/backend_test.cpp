// Launch, readiness, hand-over and shutdown with real child processes and real HTTP servers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "backend/launch.hpp"
#include "backend/shutdown.hpp"
#include "backend/startup.hpp"
#include "platform/sha256.hpp"
#include "support/fake_window.hpp"
#include "support/http_test_server.hpp"
#include "support/raw_http_server.hpp"
#include "support/test_support.hpp"
#include "support/wait_for.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::FakeWindow;
using testing::LogCapture;
using testing::wait_for;

// Computed once when the test binary starts and shared by every Backend test, so the settings, the
// installed copies and the strays in the shutdown test all use the same pair of server names.
const ServerNames names = testing::unique_server_names();

// An application folder with the fake server installed under a server name.
class Backend : public ::testing::Test {
 protected:
  // Temporary folder that plays the application folder; settings.app_dir returns its path, and
  // every install and manifest goes inside it.
  testing::TempDir app;
  fs::path report = app / "report.json";
  // Set for the whole life of the fixture, so each fake server started by a test inherits it and
  // writes what it saw (token, mode, folder, worker pid) into report.
  testing::EnvVar report_env{"FAKE_SERVER_REPORT", report.string()};
  // Built in a lambda after app and report because members are initialised in declaration order
  // and app_dir captures this. The pauses are cut to tens of milliseconds so that retries,
  // hand-over and shutdown stay quick in tests.
  BackendSettings settings = [this] {
    BackendSettings s;
    // Called on each use rather than copied, so it always returns the current fixture's folder.
    s.app_dir = [this] { return app.path(); };
    s.names = names;
    s.attempt_pause = std::chrono::milliseconds(20);
    s.handover_pause = std::chrono::milliseconds(50);
    // Zero so the integrity failure cases reach the splash error without waiting.
    s.integrity_failure_wait = std::chrono::milliseconds(0);
    s.shutdown_pause = std::chrono::milliseconds(50);
    return s;
  }();
  // Pids the destructor must end even when an assertion stops a test early.
  std::vector<long> started;

  // Kills the group whose id is the pid, which reaches processes the server placed in its group,
  // then the pid itself in case it leads no group. WNOHANG keeps the destructor from blocking on a
  // process already reaped by the test.
  ~Backend() override {
    for (const long pid : started) {
      ::kill(static_cast<pid_t>(-pid), SIGKILL);
      ::kill(static_cast<pid_t>(pid), SIGKILL);
      ::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG);
    }
  }

  // Copies the fake server binary to a path under the application folder, creating the parent
  // folders. Overwrite lets a test install the same name twice, and the returned full path can be
  // passed to write_manifest or spawn.
  fs::path install(const fs::path& relative) {
    const fs::path target = app / relative;
    fs::create_directories(target.parent_path());
    fs::copy_file(FAKE_SERVER_PATH, target, fs::copy_options::overwrite_existing);
    return target;
  }
  // Writes a manifest whose sha256 matches the given file, so startup's integrity check passes; if
  // hashing fails, value() throws and the test fails.
  void write_manifest(const fs::path& server) {
    testing::write_file(app / "backend.manifest.json",
                        R"({"sha256":")" + platform::sha256_file(server).value() + "\"}");
  }
  // EXPECT rather than ASSERT because ASSERT_* only works in functions returning void. Returns the
  // report of whichever server wrote it first, so tests with several runs must delete it in
  // between.
  nlohmann::json wait_report() {
    EXPECT_TRUE(wait_for([&] { return fs::exists(report); }));
    return nlohmann::json::parse(testing::read_file(report));
  }
};

// The inherited CORVANE_NETWORK_MODE must not win over the mode passed to the launch, and the
// server installed in the binaries/backend layout runs in that folder.
TEST_F(Backend, LaunchedServerSeesTokenModeAndItsFolder) {
  testing::EnvVar inherited("CORVANE_NETWORK_MODE", "inherited");
  install(fs::path("binaries") / "backend" / names.target_qualified);
  LogCapture quiet;
  // The returned child carries the process id; its error text holds the reason when the launch
  // fails.
  auto child = start_fastapi_server("tok-123", "offline", settings);
  ASSERT_TRUE(child.has_value()) << child.error();
  // Recorded at once so the fixture destructor kills the server even if a later check fails.
  started.push_back(child->id());
  const auto seen = wait_report();
  EXPECT_EQ(seen["token"], "tok-123");
  EXPECT_EQ(seen["network_mode"], "offline");
  // Both sides go through canonical so that a temp folder reached through a symlink compares equal
  // to the resolved folder the server reports.
  EXPECT_EQ(fs::path(seen["cwd"].get<std::string>()), fs::canonical(app / "binaries" / "backend"));
}

// A copy under the plain name directly in the application folder is the one-file layout; an empty
// mode is still passed as a set, empty variable and not dropped.
TEST_F(Backend, OneFileServerRunsInTheApplicationFolderEvenWithAnEmptyMode) {
  install(names.plain);
  LogCapture quiet;
  auto child = start_fastapi_server("t", "", settings);
  ASSERT_TRUE(child.has_value()) << child.error();
  started.push_back(child->id());
  const auto seen = wait_report();
  EXPECT_EQ(seen["network_mode"], "");
  EXPECT_TRUE(seen["network_mode_set"].get<bool>());
  EXPECT_EQ(fs::path(seen["cwd"].get<std::string>()), fs::canonical(app.path()));
}

// Three launch failures in sequence on the same path: a folder in place of the file, a file with
// no execute bit, and nothing at all. The first two carry the system message with its errno in the
// form "(os error N)".
TEST_F(Backend, CreationFailuresCarryTheSystemText) {
  LogCapture quiet;
  fs::create_directories(app / names.plain);  // a folder where the file should be
  EXPECT_EQ(start_fastapi_server("t", "m", settings).error(), "Is a directory (os error 21)");
  fs::remove(app / names.plain);
  testing::write_file(app / names.plain, "#!/bin/sh\n");
  // Read and write only, so executing the file fails with EACCES.
  fs::permissions(app / names.plain, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(start_fastapi_server("t", "m", settings).error(), "Permission denied (os error 13)");
  fs::remove(app / names.plain);
  // With neither layout present, the launch gives its own not-found text instead of a system
  // error.
  EXPECT_TRUE(start_fastapi_server("t", "m", settings).error().starts_with("Backend introuvable"));
}

TEST_F(Backend, ReadinessSucceedsAtOnceOrAfterFailures) {
  std::atomic<int> calls = 0;
  testing::HttpTestServer server([&](httplib::Server& s) {
    s.Get("/health", [&](const httplib::Request&, httplib::Response& res) {
      // The handler runs on the server's thread, hence the atomic. Calls 1 to 3 get 503 and call 4
      // gets 200, so the splash shows attempts 1/40 to 4/40 and then the ready text; 40 is the
      // attempt count of the default settings.
      res.status = ++calls <= 3 ? 503 : 200;
    });
  });
  // Readiness polls /health at server_url, here the in-process test server.
  settings.server_url = server.localhost_url();
  FakeWindow splash("splashscreen");
  ASSERT_TRUE(wait_for_backend(splash, settings).has_value());
  std::vector<std::string> texts;
  // Only the detail of each splash request is compared, in the order they were made.
  for (const auto& request : splash.requests()) texts.push_back(request.detail);
  EXPECT_EQ(texts, (std::vector<std::string>{"Démarrage du serveur... (1/40)",
                                             "Démarrage du serveur... (2/40)",
                                             "Démarrage du serveur... (3/40)",
                                             "Démarrage du serveur... (4/40)", "Serveur prêt !"}));
}

// Nothing answers on the reserved port, so each of the three attempts fails and wait_for_backend
// gives up with the timeout text after the third.
TEST_F(Backend, ReadinessTimesOutAgainstADeadPort) {
  testing::ReservedPort closed;
  settings.server_url = "http://localhost:" + std::to_string(closed.port());
  settings.health_attempts = 3;
  FakeWindow splash("splashscreen");
  const auto ready = wait_for_backend(splash, settings);
  ASSERT_FALSE(ready.has_value());
  EXPECT_EQ(ready.error(), "Le serveur n'a pas pu démarrer dans le temps imparti");
  // One splash update per attempt and nothing more: the timeout comes back as an error and is not
  // shown by wait_for_backend itself.
  EXPECT_EQ(splash.requests().size(), 3u);
  EXPECT_EQ(splash.requests().back().detail, "Démarrage du serveur... (3/3)");
}

// The handler holds each request for one second; with health_timeout at 200 ms the single attempt
// must fail on its own bound rather than wait for the reply.
TEST_F(Backend, ReadinessAttemptIsBoundedWhenTheServerNeverAnswers) {
  // Accepts connections (the listen backlog) and never answers.
  testing::HttpTestServer silent([](httplib::Server& s) {
    s.Get("/health", [](const httplib::Request&, httplib::Response&) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
    });
  });
  settings.server_url = silent.localhost_url();
  settings.health_attempts = 1;
  settings.health_timeout = std::chrono::milliseconds(200);
  FakeWindow splash("splashscreen");
  EXPECT_FALSE(wait_for_backend(splash, settings).has_value());
}

// Full startup against the real fake server: it listens on a reserved port given through
// FAKE_SERVER_PORT, and the manifest matches the installed copy, so integrity, launch, readiness
// and hand-over all succeed.
TEST_F(Backend, HappyStartupTalksToTheWindowsInOrder) {
  testing::ReservedPort reserved;
  const int port = reserved.port();
  testing::EnvVar port_env("FAKE_SERVER_PORT", std::to_string(port));
  write_manifest(install(names.target_qualified));
  settings.server_url = "http://localhost:" + std::to_string(port);
  // One journal shared by both windows records their requests interleaved, which lets the test
  // check the order across windows.
  auto journal = std::make_shared<FakeWindow::Journal>();
  auto splash = std::make_shared<FakeWindow>("splashscreen", journal);
  auto main = std::make_shared<FakeWindow>("main", journal);
  auto slot = std::make_shared<BackendProcess>();
  LogCapture log;
  // Startup runs to completion on this thread; on success the launched child is left in slot for
  // the stop sequence.
  run_backend_startup({splash, main, "en", "tok", "standard", slot}, settings);
  {
    // The slot is read under its own lock, as other threads may use it.
    std::lock_guard guard(slot->lock);
    ASSERT_TRUE(slot->child.has_value());
    started.push_back(slot->child->id());
  }
  auto entries = journal->snapshot();
  // Attempts before the server listens vary; fold them to one.
  std::vector<std::string> folded;
  // Keeps an attempt line only when the last kept entry is not itself one, so (1/40), (2/40),
  // (3/40) in a row fold to (1/40). The bare start line has no " (" and is never folded.
  for (const auto& entry : entries)
    if (!(entry.starts_with("splashscreen emit loading-status Démarrage du serveur... (") &&
          !folded.empty() &&
          folded.back().starts_with("splashscreen emit loading-status Démarrage du serveur... (")))
      folded.push_back(entry);
  // Hand-over order: main is pointed at the server before the splash closes, and it is shown and
  // focused last.
  EXPECT_EQ(folded, (std::vector<std::string>{
                        "splashscreen emit set-language en",
                        "splashscreen emit loading-status Initialisation d'Corvane...",
                        "splashscreen emit loading-status Démarrage du serveur...",
                        "splashscreen emit loading-status Démarrage du serveur... (1/40)",
                        "splashscreen emit loading-status Serveur prêt !",
                        "splashscreen emit loading-status Chargement de l'interface...",
                        "main eval window.location.replace('" + settings.server_url + "')",
                        "splashscreen close",
                        "main show",
                        "main focus",
                    }));
  // Integrity is checked and logged before anything else is written to standard output.
  EXPECT_TRUE(log.out().front().starts_with("[Integrity] Backend vérifié : "));
  // The token is never written to the log; any line containing "tok" fails the test.
  for (const auto& line : log.out()) EXPECT_EQ(line.find("tok"), std::string::npos) << line;

  // Closing the main window stops it: shutdown request, then nothing of that name is left.
  const long pid = started.back();
  log.clear();
  stop_backend(slot.get(), settings);
  // Checked right after stop_backend returns, so the stop must wait until the process has ended.
  EXPECT_FALSE(testing::process_alive(pid));
  EXPECT_EQ(log.out(), (std::vector<std::string>{"[App] Fermeture demandée - arrêt du backend...",
                                                 "[App] Backend arrêté"}));
  // The stop also empties the slot, leaving no handle to a dead process.
  EXPECT_FALSE(slot->child.has_value());
}

// The cases run in order on one fixture and build on each other: "tampered" installs the binary
// with a wrong manifest, and "no manifest" keeps that binary and only deletes the manifest.
TEST_F(Backend, FailuresEndOnTheSplashWithTheirTexts) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error_starts;
    std::string stderr_starts;
  };
  const Case cases[] = {
      {"nothing installed", [] {},
       "Impossible de démarrer le serveur: Backend introuvable (ni standalone ni onefile) dans ",
       "[Integrity] Binaire non trouvé"},
      {"tampered",
       [&] {
         install(names.plain);
         // A hash that cannot match the installed copy, so the check must report the expected and
         // the computed value.
         testing::write_file(app / "backend.manifest.json", R"({"sha256":"00"})");
       },
       "[Integrity] HASH INVALIDE — backend modifié ou corrompu.\n  Attendu : 00\n  Calculé : ",
       "[Integrity] HASH INVALIDE"},
      {"no manifest", [&] { fs::remove(app / "backend.manifest.json"); },
       "[Integrity] backend.manifest.json introuvable.", "[Integrity] backend.manifest.json"},
  };
  for (const auto& c : cases) {
    c.arrange();
    auto splash = std::make_shared<FakeWindow>("splashscreen");
    auto main = std::make_shared<FakeWindow>("main");
    auto slot = std::make_shared<BackendProcess>();
    LogCapture log;
    run_backend_startup({splash, main, "fr", "tok", "standard", slot}, settings);
    const auto requests = splash->requests();
    // Each failure ends the startup on the splash, with loading-error as the last of exactly four
    // requests.
    ASSERT_EQ(requests.size(), 4u) << c.name;
    EXPECT_EQ(requests.back().name, "loading-error") << c.name;
    EXPECT_TRUE(requests.back().detail.starts_with(c.error_starts))
        << c.name << ": " << requests.back().detail;
    // Main gets nothing when the startup fails, and no child is kept in the slot.
    EXPECT_TRUE(main->requests().empty()) << c.name;
    EXPECT_FALSE(slot->child.has_value()) << c.name;
    ASSERT_FALSE(log.err().empty());
    // The first standard error line names the failure, checked by its prefix.
    EXPECT_TRUE(log.err().front().starts_with(c.stderr_starts))
        << c.name << ": " << log.err().front();
  }
}

TEST_F(Backend, ServerThatNeverAnswersEndsInTheTimeoutError) {
  // Without FAKE_SERVER_PORT the fake server runs but never listens, so readiness can only time
  // out.
  write_manifest(install(names.plain));  // no port: it runs and never listens
  testing::ReservedPort closed;
  settings.server_url = "http://localhost:" + std::to_string(closed.port());
  settings.health_attempts = 2;
  auto splash = std::make_shared<FakeWindow>("splashscreen");
  auto main = std::make_shared<FakeWindow>("main");
  auto slot = std::make_shared<BackendProcess>();
  LogCapture log;
  run_backend_startup({splash, main, "fr", "tok", "standard", slot}, settings);
  // A readiness timeout does not stop the launched server; it stays in the slot and the fixture
  // destructor kills it.
  ASSERT_TRUE(slot->child.has_value()) << "the server stays in the slot";
  started.push_back(slot->child->id());
  EXPECT_EQ(splash->requests().back().detail,
            "Le serveur n'a pas pu démarrer dans le temps imparti");
  // Standard error carries the same text as the splash, prefixed with "Erreur au démarrage du
  // serveur: ".
  EXPECT_EQ(log.err().back(),
            "Erreur au démarrage du serveur: Le serveur n'a pas pu démarrer dans le temps imparti");
  EXPECT_TRUE(main->requests().empty());
}

// Another program already answers on the server's port: it gets neither the main window nor,
// through the page, the token.
TEST_F(Backend, AnImpostorOnThePortGetsNoHandOver) {
  // Answers /health with 200, so readiness alone would pass; the startup must also find that the
  // port is not held by its own child.
  testing::HttpTestServer impostor([](httplib::Server& s) {
    s.Get("/health", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("ok", "text/plain");
    });
  });
  // Our server gets no port variable, so it never binds and the impostor stays alone on the port.
  write_manifest(install(names.plain));  // our server starts but cannot have the port
  settings.server_url = impostor.localhost_url();
  auto splash = std::make_shared<FakeWindow>("splashscreen");
  auto main = std::make_shared<FakeWindow>("main");
  auto slot = std::make_shared<BackendProcess>();
  LogCapture log;
  run_backend_startup({splash, main, "fr", "tok", "standard", slot}, settings);
  ASSERT_TRUE(slot->child.has_value());
  started.push_back(slot->child->id());
  const std::string taken =
      "Le port " + std::to_string(impostor.port()) + " est déjà utilisé par un autre programme";
  // The whole request is compared: kind emit, event loading-error, and the detail naming the port.
  EXPECT_EQ(splash->requests().back(), (FakeWindow::Request{"emit", "loading-error", taken}));
  EXPECT_TRUE(main->requests().empty());
  EXPECT_EQ(log.err().back(), "Erreur au démarrage du serveur: " + taken);
}

// A socket listening on `address` (IPv4 or IPv6 text) at a port the kernel picks; an IPv6 one
// takes IPv6 only, as a squatter beside our IPv4 server would.
struct Listener {
  // Stays -1 when the socket cannot be created, bound or set listening; the test asserts on it.
  int fd = -1;
  int port = 0;
  // The text is tried as IPv4 first, then IPv6. If it is neither, the family stays 0, socket()
  // fails and fd ends at -1 through the bind branch.
  explicit Listener(const std::string& address) {
    // Zeroed, so the port is 0 and bind lets the kernel pick a free one.
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    // inet_pton returns 1 only when the text parses as an address of that family.
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      length = sizeof *v6;
    }
    // SOCK_CLOEXEC keeps the socket out of the server spawned next, so squatter.reset() really
    // frees the port.
    fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    if (storage.ss_family == AF_INET6)
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    // On failure the socket is closed and fd reset to -1 so the destructor does not close it
    // twice.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 4) != 0) {
      ::close(fd);
      fd = -1;
      return;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
    port = ntohs(storage.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
};

// "localhost" is 127.0.0.1 and ::1. Our server listens on the first; a program of someone else
// on the second, or on a wildcard address, receives what is meant for the server all the same.
// An address localhost never reaches does not count.
TEST(PortOwnership, EveryAddressLocalhostReachesMustBeOurs) {
  const std::pair<const char*, platform::PortHolder> cases[] = {
      {"::1", platform::PortHolder::other},
      {"::", platform::PortHolder::other},
      {"127.0.0.2", platform::PortHolder::child},
  };
  for (const auto& [address, holder] : cases) {
    // Held through a pointer so that the squatter can be closed in the middle of the iteration.
    auto squatter = std::make_unique<Listener>(address);
    ASSERT_GE(squatter->fd, 0) << address;
    const int port = squatter->port;
    auto server = platform::spawn(
        {FAKE_SERVER_PATH, {}, {}, {{"FAKE_SERVER_PORT", std::to_string(port)}}, true});
    ASSERT_TRUE(server.has_value());
    httplib::Client probe("127.0.0.1", port);
    ASSERT_TRUE(testing::wait_for([&] { return probe.Get("/health") != nullptr; }))
        << "our server on 127.0.0.1:" << port;
    EXPECT_EQ(platform::port_holder(port, &*server), holder) << address;
    // With no child given, nothing counts as ours, so any listener is reported as another program.
    EXPECT_EQ(platform::port_holder(port, nullptr), platform::PortHolder::other) << address;
    squatter.reset();
    // Once the squatter is closed, the only listener left is our child.
    EXPECT_EQ(platform::port_holder(port, &*server), platform::PortHolder::child)
        << "our server alone, after " << address;
    // Ended and reaped before the next case binds a new port.
    server->terminate();
    server->wait();
  }
}

// The shell dies without its stop sequence (kill -9, a crash): the server and its worker go
// with it, not left holding the port.
TEST(ServerLifetime, TheServerEndsWithTheProcessThatStartedIt) {
  int pids[2];
  ASSERT_EQ(::pipe(pids), 0);
  // The forked child plays the shell: it spawns the server with a worker, sends its pid down the
  // pipe and then waits forever, so only the SIGKILL below ends it.
  const pid_t shell = ::fork();
  if (shell == 0) {
    ::close(pids[0]);
    auto server =
        platform::spawn({FAKE_SERVER_PATH, {}, {}, {{"FAKE_SERVER_WORKER", "1"}}, true, true});
    // -1 when the spawn failed; ASSERT_GT below then stops the test.
    const long id = server ? server->id() : -1;
    if (::write(pids[1], &id, sizeof id) != sizeof id) ::_exit(2);
    // pause() returns after each caught signal, hence the loop.
    for (;;) ::pause();
  }
  ::close(pids[1]);
  long server = 0;
  // The exact size of a long must arrive; a short read means the shell died before sending it.
  ASSERT_EQ(::read(pids[0], &server, sizeof server), static_cast<ssize_t>(sizeof server));
  ::close(pids[0]);
  ASSERT_GT(server, 0);
  // The worker joins the server's group once it runs.
  std::vector<pid_t> group;
  // Lists the numeric entries of /proc and keeps every pid whose process group id is the server's
  // pid, until the server, its worker and the guardian are all there.
  ASSERT_TRUE(testing::wait_for([&] {
    group.clear();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") == std::string::npos &&
          ::getpgid(std::stoi(name)) == server)
        group.push_back(std::stoi(name));
    }
    return group.size() >= 3;  // server, worker, guardian
  })) << group.size();

  ::kill(shell, SIGKILL);
  ::waitpid(shell, nullptr, 0);
  // Every member of the group must end within 5 s of the shell's death, with no stop sequence
  // having run.
  EXPECT_TRUE(testing::wait_for(
      [&] {
        return std::none_of(group.begin(), group.end(),
                            [](pid_t pid) { return testing::process_alive(pid); });
      },
      std::chrono::seconds(5)))
      << "a process of the server's group outlived the shell";
}

TEST_F(Backend, ShutdownEndsAStubbornServerItsWorkerAndStraysButNothingElse) {
  testing::ReservedPort reserved;
  const int port = reserved.port();
  testing::EnvVar port_env("FAKE_SERVER_PORT", std::to_string(port));
  // The server ignores the shutdown request, so the stop has to kill it, together with the worker
  // it starts.
  testing::EnvVar stubborn("FAKE_SERVER_IGNORE_SHUTDOWN", "1");
  testing::EnvVar worker("FAKE_SERVER_WORKER", "1");
  settings.server_url = "http://localhost:" + std::to_string(port);
  install(names.plain);
  LogCapture quiet;
  auto child = start_fastapi_server("t", "m", settings);
  ASSERT_TRUE(child.has_value());
  started.push_back(child->id());
  const auto seen = wait_report();
  // The worker's pid comes from the report written by the server.
  const long worker_pid = seen["worker"].get<long>();

  // Strays: copies under both server names, and one under another name that must survive.
  testing::EnvVar no_port("FAKE_SERVER_PORT", std::nullopt);
  testing::EnvVar no_worker("FAKE_SERVER_WORKER", std::nullopt);
  testing::EnvVar no_report("FAKE_SERVER_REPORT", std::nullopt);
  std::vector<long> strays;
  // Two strays carry our server names and the third another name; only the first two may be ended.
  for (const auto& name : {names.target_qualified, names.plain, std::string("unrelated_server")}) {
    // Installed in a separate folder, so a stray is tied to the server only by its executable's
    // name.
    auto stray = platform::spawn({install(fs::path("strays") / name), {}, {}, {}, true});
    ASSERT_TRUE(stray.has_value());
    strays.push_back(stray->id());
    started.push_back(stray->id());
    // Waits until /proc shows the stray's executable under the installed name; before the exec it
    // still runs the test binary and could not be matched.
    ASSERT_TRUE(wait_for([&] {
      return fs::read_symlink("/proc/" + std::to_string(stray->id()) + "/exe").filename() == name;
    }));
  }

  // The slot is filled by hand with the launched child, as the startup would leave it.
  auto slot = std::make_shared<BackendProcess>();
  slot->child = std::move(*child);
  stop_backend(slot.get(), settings);
  // started.front() is the server itself; the worker and both strays of ours must also be gone
  // when stop_backend returns.
  EXPECT_FALSE(testing::process_alive(started.front()));
  EXPECT_FALSE(testing::process_alive(worker_pid));
  EXPECT_FALSE(testing::process_alive(strays[0]));
  EXPECT_FALSE(testing::process_alive(strays[1]));
  // A process under an unrelated name survives the stop.
  EXPECT_TRUE(testing::process_alive(strays[2]));
}

// A server of ours left on the port by a run that crashed is ended, with a log line, and this
// run's own server takes the port.
TEST_F(Backend, AStaleServerOfOursIsReplaced) {
  testing::ReservedPort reserved;
  const int port = reserved.port();
  testing::EnvVar port_env("FAKE_SERVER_PORT", std::to_string(port));
  const fs::path server = install(names.plain);
  write_manifest(server);
  // Same binary and port as this run's server, started outside the startup, so it plays a server
  // left by an earlier run.
  auto stale = platform::spawn({server, {}, {}, {}, true});
  ASSERT_TRUE(stale.has_value());
  started.push_back(stale->id());
  httplib::Client probe("127.0.0.1", port);
  // Blocks until the stale server answers, so the startup surely finds the port taken.
  ASSERT_TRUE(wait_for([&] { return probe.Get("/health") != nullptr; }));

  settings.server_url = "http://localhost:" + std::to_string(port);
  auto splash = std::make_shared<FakeWindow>("splashscreen");
  auto main = std::make_shared<FakeWindow>("main");
  auto slot = std::make_shared<BackendProcess>();
  LogCapture log;
  // The startup must see that a server of ours holds the port, end it, and launch its own.
  run_backend_startup({splash, main, "fr", "tok", "standard", slot}, settings);
  ASSERT_TRUE(slot->child.has_value());
  started.push_back(slot->child->id());
  // An exit status of 128 plus the signal number means the stale server was ended by SIGKILL.
  EXPECT_EQ(stale->wait(), 128 + SIGKILL) << "the stale server was ended";
  const auto out = log.out();
  EXPECT_NE(std::find(out.begin(), out.end(),
                      "[FastAPI] Serveur d'une execution precedente arrete (pid " +
                          std::to_string(stale->id()) + ")"),
            out.end());
  // Main is handed over exactly once, after the stale server has been replaced.
  EXPECT_EQ(main->scripts(),
            std::vector<std::string>{"window.location.replace('" + settings.server_url + "')"})
      << "handed over to this run's server";
}

// After the hand-over: a server that ends by itself (here killed, a worker of it alive) is
// collected with its group and main shows the stopped page in the run's language; one ended by
// the stop sequence leaves main alone.
TEST_F(Backend, AServerEndingByItselfAfterTheHandOverShowsTheStoppedPage) {
  testing::ReservedPort reserved;
  const int port = reserved.port();
  testing::EnvVar port_env("FAKE_SERVER_PORT", std::to_string(port));
  testing::EnvVar worker_env("FAKE_SERVER_WORKER", "1");
  write_manifest(install(names.plain));
  settings.server_url = "http://localhost:" + std::to_string(port);
  // First round: the server is killed from outside and must be seen as ending on its own. Second
  // round: it is ended by the stop sequence.
  for (const bool by_stop_sequence : {false, true}) {
    SCOPED_TRACE(by_stop_sequence ? "stopped by the shell" : "ended by itself");
    // Removed so that wait_report reads this round's server and not the previous round's file.
    fs::remove(report);
    auto splash = std::make_shared<FakeWindow>("splashscreen");
    auto main = std::make_shared<FakeWindow>("main");
    auto slot = std::make_shared<BackendProcess>();
    LogCapture log;
    run_backend_startup({splash, main, "fr", "tok", "standard", slot}, settings);
    long pid = 0;
    {
      std::lock_guard guard(slot->lock);
      // watch_server acts only after the hand-over, so it is checked first.
      ASSERT_TRUE(slot->handed_over);
      pid = slot->child->id();
      started.push_back(pid);
    }
    const long worker = wait_report()["worker"].get<long>();
    // watch_server blocks until the server ends, so it runs on its own thread while this thread
    // ends the server.
    std::thread watcher([&] { watch_server(*slot, *main, "fr"); });
    if (by_stop_sequence) {
      stop_backend(slot.get(), settings);
    } else {
      ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    // Returns once the watcher has collected the ended server.
    watcher.join();
    // Killed with its group; gone once the signal has been delivered.
    EXPECT_TRUE(wait_for([&] { return !testing::process_alive(worker); }, std::chrono::seconds(5)))
        << "the worker outlived its server";
    EXPECT_FALSE(slot->child.has_value());
    const auto loads = [&] {
      std::vector<std::string> pages;
      for (const auto& request : main->requests())
        if (request.kind == "load") pages.push_back(request.detail);
      return pages;
    }();
    const auto errors = log.err();
    if (by_stop_sequence) {
      EXPECT_TRUE(loads.empty());
      EXPECT_TRUE(errors.empty());
    } else {
      // 137 is 128 plus SIGKILL's 9, passed to the page as the status next to the run's language.
      EXPECT_EQ(loads, std::vector<std::string>{"stopped.html?lang=fr&status=137"});
      EXPECT_EQ(errors, std::vector<std::string>{
                            "[FastAPI] Le serveur s'est arrete de lui-meme (code de sortie 137)"});
    }
  }
  // Before any hand-over there is nothing to watch.
  auto main = std::make_shared<FakeWindow>("main");
  // An empty slot has never been handed over, so watch_server returns at once and leaves main
  // untouched.
  BackendProcess empty;
  watch_server(empty, *main, "en");
  EXPECT_TRUE(main->requests().empty());
  EXPECT_EQ(stopped_page("en", 3), "stopped.html?lang=en&status=3");
  // A language the page does not offer falls back to en.
  EXPECT_EQ(stopped_page("de", 3), "stopped.html?lang=en&status=3");
}

// The session ended while the start-up was verifying the server: nothing is started after it.
TEST_F(Backend, AStopBeforeTheLaunchStartsNoServer) {
  // stop_backend runs on the empty slot first; the startup called afterwards must launch nothing,
  // which an absent report file proves.
  write_manifest(install(names.plain));
  auto splash = std::make_shared<FakeWindow>("splashscreen");
  auto main = std::make_shared<FakeWindow>("main");
  auto slot = std::make_shared<BackendProcess>();
  stop_backend(slot.get(), settings);
  run_backend_startup({splash, main, "fr", "tok", "standard", slot}, settings);
  EXPECT_FALSE(slot->child.has_value());
  EXPECT_FALSE(fs::exists(report)) << "a server was started";
  EXPECT_TRUE(main->requests().empty());
}

// The user closes the main window (or the session ends) while the start-up thread is still
// polling: the close stops the server it finds, and the thread stops at its next step, without
// an error for a window that is going and without touching main.
TEST_F(Backend, CloseWhileTheStartupIsStillPolling) {
  // The server runs but never listens, so the startup keeps polling until it is stopped.
  write_manifest(install(names.plain));  // runs, never listens
  testing::ReservedPort closed;
  settings.server_url = "http://localhost:" + std::to_string(closed.port());
  settings.health_attempts = 30;
  auto splash = std::make_shared<FakeWindow>("splashscreen");
  auto main = std::make_shared<FakeWindow>("main");
  auto slot = std::make_shared<BackendProcess>();
  LogCapture log;
  // Startup on its own thread so that this thread can stop it mid-poll.
  std::thread startup([&] {
    run_backend_startup({splash, main, "fr", "tok", "standard", slot}, settings);
  });
  long pid = 0;
  // Polls the slot under its lock until the startup has stored the launched child.
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard guard(slot->lock);
    if (slot->child) pid = slot->child->id();
    return pid != 0;
  }));
  // Stops the server the startup thread has just stored while it is still waiting for readiness.
  stop_backend(slot.get(), settings);
  const auto stopped = std::chrono::steady_clock::now();
  startup.join();
  // Thirty attempts would take 15 s; the next one is not made.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(5));
  EXPECT_FALSE(testing::process_alive(pid));
  EXPECT_FALSE(slot->child.has_value());
  // A close mid-startup is not shown as a failure on the splash.
  for (const auto& request : splash->requests()) EXPECT_NE(request.name, "loading-error");
  EXPECT_TRUE(main->requests().empty());
}

TEST_F(Backend, ShutdownSendsItsRequestAndAnEmptySlotDoesNothing) {
  // The handler runs on the server's thread, hence the atomic count.
  std::atomic<int> shutdowns = 0;
  std::string content_type = "unset";
  testing::HttpTestServer server([&](httplib::Server& s) {
    s.Post("/api/shutdown", [&](const httplib::Request& req, httplib::Response&) {
      content_type = req.get_header_value("Content-Type");
      ++shutdowns;
    });
  });
  settings.server_url = server.localhost_url();
  auto slot = std::make_shared<BackendProcess>();
  LogCapture log;
  // With no child in the slot, the stop logs its first line and sends no request.
  stop_backend(slot.get(), settings);
  EXPECT_EQ(shutdowns, 0);
  EXPECT_EQ(log.out(), std::vector<std::string>{"[App] Fermeture demandée - arrêt du backend..."});

  // The fake server under another name gets no port, so it ignores the shutdown request sent to
  // the test server and the stop has to kill it.
  auto child = platform::spawn({install("sleeper"), {}, {}, {}, true});
  ASSERT_TRUE(child.has_value());
  started.push_back(child->id());
  slot->child = std::move(*child);
  stop_backend(slot.get(), settings);
  EXPECT_EQ(shutdowns, 1);
  // get_header_value returns an empty string when the header is absent.
  EXPECT_EQ(content_type, "") << "the shutdown request carries no extra header";
  EXPECT_FALSE(testing::process_alive(started.back()));
}

TEST_F(Backend, ShutdownIsBoundedWhenTheServerNeverAnswers) {
  // The request is held until the test lets it go, far beyond the stop's bound.
  std::atomic<bool> release = false;
  testing::HttpTestServer silent([&](httplib::Server& s) {
    s.Post("/api/shutdown", [&](const httplib::Request&, httplib::Response&) {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
  });
  settings.server_url = silent.localhost_url();
  // The stop must give up on the request after 200 ms and go on to end the child.
  settings.shutdown_timeout = std::chrono::milliseconds(200);
  auto slot = std::make_shared<BackendProcess>();
  auto child = platform::spawn({install("sleeper"), {}, {}, {}, true});
  ASSERT_TRUE(child.has_value());
  started.push_back(child->id());
  slot->child = std::move(*child);
  LogCapture log;
  const auto started_at = std::chrono::steady_clock::now();
  stop_backend(slot.get(), settings);
  const auto took = std::chrono::steady_clock::now() - started_at;
  // Released right away so the held request does not outlast the test.
  release = true;
  EXPECT_EQ(log.out().back(), "[App] Backend arrêté");
  EXPECT_FALSE(testing::process_alive(started.back()));
  // The request's bound and the pause, with room for a loaded machine; unbounded would hang.
  EXPECT_GE(took, settings.shutdown_timeout);
  EXPECT_LT(took, settings.shutdown_timeout + settings.shutdown_pause + std::chrono::seconds(5));
}

}  // namespace
}  // namespace corvane
