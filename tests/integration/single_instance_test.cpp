// One instance per user: the claim, a later launch's request, hostile or broken requesters,
// and the claim passed on (a relaunch) and taken back.
#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "support/test_support.hpp"
#include "support/wait_for.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using platform::InstanceLaunch;
using Outcome = InstanceLaunch::Outcome;
constexpr auto answer_limit = std::chrono::seconds(5);

// What the running instance was asked, from its listener thread.
struct Requests {
  std::mutex mutex;
  std::vector<std::string> tokens;
  platform::PresentRequest handler() {
    return [this](const std::string& token) {
      std::lock_guard guard(mutex);
      tokens.push_back(token);
    };
  }
  std::vector<std::string> seen() {
    std::lock_guard guard(mutex);
    return tokens;
  }
};

int connect_to(const fs::path& socket_path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

class SingleInstance : public ::testing::Test {
 protected:
  testing::TempDir user;
  fs::path folder = user / "runtime" / "org.corvane.Corvane";
  Requests requests;

  InstanceLaunch launch(const std::string& token = "") {
    return platform::claim_single_instance(folder, token, requests.handler(), answer_limit);
  }
};

TEST_F(SingleInstance, ALaterLaunchAsksTheRunningOneToComeForward) {
  auto first = launch();
  ASSERT_EQ(first.outcome, Outcome::claimed) << first.detail;
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

  const auto started = std::chrono::steady_clock::now();
  auto second = launch("corvane-1234_TIME5678");
  EXPECT_EQ(second.outcome, Outcome::another_runs);
  EXPECT_EQ(second.detail, "it answered");
  EXPECT_FALSE(second.claim);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  // Tokens the toolkit could misread are not passed on; the request still is.
  EXPECT_EQ(launch("two words").outcome, Outcome::another_runs);
  EXPECT_EQ(launch(std::string(300, 'x')).outcome, Outcome::another_runs);
  EXPECT_EQ(requests.seen(), (std::vector<std::string>{"corvane-1234_TIME5678", "", ""}));

  // Once the first has ended (its lock released by the kernel however it ended), the next
  // launch is the instance, over the socket file the first left.
  first.claim.reset();
  auto third = launch();
  EXPECT_EQ(third.outcome, Outcome::claimed) << third.detail;
}

TEST_F(SingleInstance, AClaimHeldByAProcessThatDiedIsFree) {
  // The holder is a real process, killed outright: no code of it runs after the signal.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    auto held = platform::claim_single_instance(folder, "", nullptr, answer_limit);
    const char state = held.outcome == Outcome::claimed ? 'y' : 'n';
    if (::write(ready[1], &state, 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  char state = 0;
  ASSERT_EQ(::read(ready[0], &state, 1), 1);
  ASSERT_EQ(state, 'y');
  EXPECT_EQ(launch().outcome, Outcome::another_runs);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  auto after = launch();
  EXPECT_EQ(after.outcome, Outcome::claimed) << after.detail;
}

TEST_F(SingleInstance, GarbageAndSilentRequestersDoNotStopTheListener) {
  auto first = launch();
  ASSERT_EQ(first.outcome, Outcome::claimed);
  const fs::path socket_path = folder / "instance.sock";
  for (const std::string& garbage :
       {std::string("shutdown\n"), std::string("present\x01\n"), std::string(4096, 'p'),
        std::string("presentx\n"), std::string("")}) {
    const int fd = connect_to(socket_path);
    EXPECT_EQ(::send(fd, garbage.data(), garbage.size(), MSG_NOSIGNAL), ssize_t(garbage.size()));
    ::shutdown(fd, SHUT_WR);
    char reply[8];
    EXPECT_LE(::recv(fd, reply, sizeof reply, 0), 0) << "garbage was answered: " << garbage;
    ::close(fd);
  }
  // A requester that connects and says nothing holds the listener for a bounded time only.
  const int silent = connect_to(socket_path);
  EXPECT_EQ(launch("after").outcome, Outcome::another_runs);
  ::close(silent);
  EXPECT_EQ(requests.seen(), std::vector<std::string>{"after"});
}

TEST_F(SingleInstance, AFolderNotPrivateToTheUserIsRefusedOrMadePrivate) {
  // Another place's folder linked in: never used, the launch goes on without a claim.
  fs::create_directories(folder.parent_path());
  fs::create_directories(user / "elsewhere");
  fs::create_directory_symlink(user / "elsewhere", folder);
  auto linked = launch();
  EXPECT_EQ(linked.outcome, Outcome::unavailable);
  EXPECT_NE(linked.detail.find("is not a folder of this user"), std::string::npos) << linked.detail;
  EXPECT_FALSE(fs::exists(user / "elsewhere" / "instance.lock"));
  fs::remove(folder);

  // A folder open to others is closed before the lock and socket go in.
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::all);
  auto opened = launch();
  EXPECT_EQ(opened.outcome, Outcome::claimed) << opened.detail;
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(SingleInstance, ARelaunchPassesTheClaimOnAndTakesItBackOnFailure) {
  auto first = launch();
  ASSERT_EQ(first.outcome, Outcome::claimed);
  first.claim->release();
  // The new instance takes the claim...
  auto relaunched = launch();
  ASSERT_EQ(relaunched.outcome, Outcome::claimed) << relaunched.detail;
  EXPECT_FALSE(first.claim->reclaim().has_value());
  // ...or, had it not started, the first takes it back and answers again.
  relaunched.claim.reset();
  ASSERT_TRUE(first.claim->reclaim().has_value());
  EXPECT_EQ(launch("again").outcome, Outcome::another_runs);
  EXPECT_EQ(requests.seen(), std::vector<std::string>{"again"});
}

}  // namespace
}  // namespace corvane
