/*
 * Keeps one running instance per user through a private folder holding a lock file and a local
 * socket. The first launch takes a non-blocking exclusive `flock`, binds the socket and starts a
 * listener thread. Each later launch fails the lock, connects and sends "present [token]\n"; the
 * holder checks that the peer is the same user, passes the token to `on_present` and answers "ok".
 * The lock is always taken before the socket is replaced, and on `stop` the socket is removed
 * before the lock is released. `InstanceClaim::State` is shared with the listener thread, which is
 * woken through a pipe and joined before its descriptors close.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/best_effort.hpp"
#include "platform/paths.hpp"

namespace corvane::platform {
namespace fs = std::filesystem;
namespace {

constexpr const char* lock_name = "instance.lock";
constexpr const char* socket_name = "instance.sock";
// Caps the bytes read while looking for a request's line feed.
constexpr size_t longest_request = 512;
// Each connection is served on the listener thread one at a time, so this bounds how long one peer
// can hold it.
constexpr auto peer_io_limit = std::chrono::seconds(1);

// Reads errno when called, so it must come before anything else that could change errno.
std::string system_error(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

void set_io_limit(int fd, std::chrono::milliseconds limit) {
  timeval value{};
  // 1500 ms becomes 1 s and 500000 µs.
  value.tv_sec = limit.count() / 1000;
  value.tv_usec = (limit.count() % 1000) * 1000;
  best_effort(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) == 0);
  best_effort(::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) == 0);
}

std::expected<sockaddr_un, std::string> socket_address(const fs::path& folder) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (folder / socket_name).string();
  // The path needs room for its terminating NUL, hence `>=`; the memcpy copies that NUL too.
  if (path.size() >= sizeof address.sun_path)
    return std::unexpected("the folder's path is too long for a local socket: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// The folder holds the lock and the socket: it must be this user's own and private, or
// another user could take the claim or listen in our place.
std::expected<void, std::string> prepare_folder(const fs::path& folder) {
  std::error_code error;
  // Failure is ignored here; `mkdir` below then reports the missing parent.
  fs::create_directories(folder.parent_path(), error);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(system_error("cannot create " + folder.string()));
  struct stat info {};
  // `lstat` does not follow links, so a symlink in the folder's place fails the directory check.
  if (::lstat(folder.c_str(), &info) != 0)
    return std::unexpected(system_error("cannot examine " + folder.string()));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
    return std::unexpected(folder.string() + " is not a folder of this user");
  // chmod runs only when group or other bits are set.
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
    return std::unexpected(system_error("cannot make " + folder.string() + " private"));
  return {};
}

// Reads one request line from a connected later launch and answers it.
void serve_request(int connection, const PresentRequest& on_present) {
  // SO_PEERCRED gives the connecting process's user; other users are dropped with no answer.
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
      peer.uid != ::geteuid())
    return;
  set_io_limit(connection, peer_io_limit);
  std::string request;
  char buffer[128];
  // Reads until a line feed or 512 bytes; anything after the first line feed is discarded.
  while (request.find('\n') == std::string::npos && request.size() < longest_request) {
    const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    request.append(buffer, size_t(got));
  }
  const size_t end = request.find('\n');
  if (end == std::string::npos) return;
  request.resize(end);
  constexpr std::string_view verb = "present";
  if (!request.starts_with(verb)) return;
  std::string token;
  // "present" alone gives an empty token, "present abc" gives "abc", and "presentx" is rejected.
  if (request.size() > verb.size()) {
    if (request[verb.size()] != ' ') return;
    token = request.substr(verb.size() + 1);
  }
  if (!plausible_activation_token(token)) return;
  // Runs on the listener thread, not the thread that made the claim.
  if (on_present) on_present(token);
  constexpr std::string_view answer = "ok\n";
  best_effort(::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL) ==
              ssize_t(answer.size()));
}

// Sends the request to the holder; true once it has answered.
bool ask_holder(const sockaddr_un& address, const std::string& token,
                std::chrono::milliseconds limit) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool answered = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    // A zero timeout would mean no limit at all, so a spent deadline still becomes 1 ms.
    set_io_limit(fd, std::max(limit, std::chrono::milliseconds(1)));
    const std::string request = token.empty() ? "present\n" : "present " + token + "\n";
    char reply[8] = {};
    answered =
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size()) &&
        ::recv(fd, reply, sizeof reply, 0) >= 2 && std::string_view(reply, 2) == "ok";
  }
  ::close(fd);
  return answered;
}

}  // namespace

struct InstanceClaim::State {
  fs::path folder;
  sockaddr_un address{};
  PresentRequest on_present;
  // -1 means the claim is not held; `reclaim` and `stop` test this.
  int lock_fd = -1;
  int listen_fd = -1;
  // A pipe whose read end the listener polls, so `stop` can wake it.
  int wake[2] = {-1, -1};
  std::thread listener;

  // Takes the lock without waiting; false when another process holds it.
  std::expected<bool, std::string> lock() {
    // O_NOFOLLOW refuses a symlink planted as the lock file.
    lock_fd = ::open((folder / lock_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return std::unexpected(system_error("cannot open the instance lock"));
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK, which means "another holder" and
    // not an error.
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) return true;
    const int reason = errno;
    ::close(lock_fd);
    lock_fd = -1;
    if (reason == EWOULDBLOCK) return false;
    // Restored because `close` may have overwritten errno before `system_error` reads it.
    errno = reason;
    return std::unexpected(system_error("cannot lock the instance lock"));
  }

  // With the lock held: the socket a previous holder left is ours to replace.
  std::expected<void, std::string> listen() {
    ::unlink(address.sun_path);
    listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd < 0) return std::unexpected(system_error("cannot create the instance socket"));
    // On any failure, `stop` closes what was opened and, since the lock is held, removes the
    // socket and gives up the lock.
    if (::bind(listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd, 8) != 0 || ::pipe2(wake, O_CLOEXEC) != 0) {
      auto error = system_error("cannot listen on the instance socket");
      stop();
      return std::unexpected(error);
    }
    // The thread uses `this`, so `stop` must join it before State is destroyed.
    listener = std::thread([this] { accept_requests(); });
    return {};
  }

  void accept_requests() {
    for (;;) {
      pollfd watched[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // A readable wake pipe ends the loop even when a connection is also waiting.
      if (watched[1].revents) return;
      const int connection = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept is skipped and the loop waits again.
      if (connection < 0) continue;
      serve_request(connection, on_present);
      ::close(connection);
    }
  }

  // Safe to call more than once: after the join, `listener` is no longer joinable and each closed
  // descriptor is reset to -1.
  void stop() {
    if (listener.joinable()) {
      // The byte wakes the poll in `accept_requests` so the join cannot block forever.
      best_effort(::write(wake[1], "x", 1) == 1);
      listener.join();
    }
    for (int* fd : {&listen_fd, &wake[0], &wake[1]})
      if (*fd >= 0) ::close(std::exchange(*fd, -1));
    // The socket goes before the lock, so that it is never removed under a new holder.
    if (lock_fd >= 0) {
      ::unlink(address.sun_path);
      ::close(std::exchange(lock_fd, -1));
    }
  }
};

InstanceClaim::InstanceClaim(std::unique_ptr<State> state) : state_(std::move(state)) {}
// `release` followed by destruction calls `stop` twice, which is harmless.
InstanceClaim::~InstanceClaim() {
  state_->stop();
}

void InstanceClaim::release() {
  state_->stop();
}

// Takes the claim back after `release`; while it is still held this does nothing.
std::expected<void, std::string> InstanceClaim::reclaim() {
  if (state_->lock_fd >= 0) return {};
  auto locked = state_->lock();
  if (!locked) return std::unexpected(locked.error());
  if (!*locked) return std::unexpected(std::string("another instance has started meanwhile"));
  return state_->listen();
}

InstanceLaunch claim_single_instance(const fs::path& folder, const std::string& activation_token,
                                     PresentRequest on_present,
                                     std::chrono::milliseconds answer_limit) {
  using Outcome = InstanceLaunch::Outcome;
  if (auto ready = prepare_folder(folder); !ready) return {Outcome::unavailable, {}, ready.error()};
  auto address = socket_address(folder);
  if (!address) return {Outcome::unavailable, {}, address.error()};

  auto state = std::make_unique<InstanceClaim::State>();
  state->folder = folder;
  state->address = *address;
  state->on_present = std::move(on_present);
  // An implausible token is sent as none at all, so the request is plain "present".
  const std::string token = plausible_activation_token(activation_token) ? activation_token : "";

  // The holder may be between taking the lock and listening, or on its way out: ask until it
  // answers, and take the claim if it ends meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + answer_limit;
  // Each pass first retries the lock, since the holder may have exited; with a 200 ms limit it
  // asks, sleeps up to 50 ms, and repeats until the lock is taken, the holder answers, or the time
  // runs out.
  for (;;) {
    auto locked = state->lock();
    if (!locked) return {Outcome::unavailable, {}, locked.error()};
    if (*locked) {
      if (auto listening = state->listen(); !listening)
        return {Outcome::unavailable, {}, listening.error()};
      return {Outcome::claimed, std::make_unique<InstanceClaim>(std::move(state)), {}};
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // `left` may already be zero or negative; `ask_holder` raises it to 1 ms.
    if (ask_holder(*address, token, left)) return {Outcome::another_runs, {}, "it answered"};
    if (left <= std::chrono::milliseconds(0))
      return {Outcome::another_runs, {}, "it did not answer"};
    std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(50)));
  }
}

fs::path instance_folder(const fs::path& fallback) {
  // Only an absolute XDG_RUNTIME_DIR is used; otherwise `fallback` holds the lock and socket.
  if (auto runtime = env_text("XDG_RUNTIME_DIR"); runtime && utf8_path(*runtime).is_absolute())
    return utf8_path(*runtime) / "org.corvane.Corvane";
  return fallback;
}

std::string launch_activation_token() {
  // The first non-empty variable wins, in the order listed.
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
    if (auto token = env_text(name); token && !token->empty()) return *token;
  return {};
}

}  // namespace corvane::platform
