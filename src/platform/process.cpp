#include "platform/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/text.hpp"

extern char** environ;

namespace corvane::platform {
namespace fs = std::filesystem;

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    id_ = std::exchange(other.id_, 0);
    handle_ = std::exchange(other.handle_, nullptr);
    reaped_ = other.reaped_;
  }
  return *this;
}

// Nothing to release on Linux: the process id needs no handle. The process itself is left alone.
ChildProcess::~ChildProcess() = default;

ExitWatch::ExitWatch(const ChildProcess& child) : id_(child.id()) {}
ExitWatch::~ExitWatch() = default;

void ExitWatch::wait() const {
  if (id_ <= 0) return;
  siginfo_t info{};
  // WNOWAIT leaves the child to be collected by its owner, with its status.
  while (::waitid(P_PID, static_cast<id_t>(id_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

void ChildProcess::terminate() {
  if (id_ <= 0 || reaped_) return;
  const auto pid = static_cast<pid_t>(id_);
  // The child leads its own group; killing the group also ends a worker it started.
  if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

int ChildProcess::wait() {
  if (id_ <= 0 || reaped_) return -1;
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(static_cast<pid_t>(id_), &status, 0);
  } while (result < 0 && errno == EINTR);
  reaped_ = true;
  if (result < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

namespace {

// A guardian joins the group and waits for the end of a pipe whose other end only this
// process holds (close-on-exec, so no child inherits it). When this process ends, however it
// ends, the kernel closes that end; the guardian's read returns and it ends the whole group,
// itself included. Stopped normally, the group goes first, and the guardian with it.
std::expected<void, std::string> attach_guardian(pid_t group) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(text::os_error(errno));
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, group);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  char shell[] = "/bin/sh", option[] = "-c", script[] = "read line; kill -KILL 0";
  char* argv[] = {shell, option, script, nullptr};
  pid_t guardian = 0;
  const int result = ::posix_spawn(&guardian, shell, &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(ends[0]);
  if (result != 0) {
    ::close(ends[1]);
    return std::unexpected(text::os_error(result));
  }
  // ends[1] stays open for the rest of this process's life, on purpose.
  return {};
}

}  // namespace

std::expected<ChildProcess, std::string> spawn(const SpawnRequest& request) {
  // The environment: ours, with the requested variables replacing same-named ones.
  std::vector<std::string> entries;
  std::map<std::string, size_t> index;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string text = *entry;
    const auto name = text.substr(0, text.find('='));
    index[name] = entries.size();
    entries.push_back(std::move(text));
  }
  for (const auto& [name, value] : request.environment) {
    std::string text = name + "=" + value;
    if (auto found = index.find(name); found != index.end()) {
      entries[found->second] = std::move(text);
    } else {
      index[name] = entries.size();
      entries.push_back(std::move(text));
    }
  }
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::string program = request.program.string();
  std::vector<std::string> argument_texts{program};
  argument_texts.insert(argument_texts.end(), request.arguments.begin(), request.arguments.end());
  std::vector<char*> argv;
  for (auto& argument : argument_texts) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // posix_spawn does not look at the folder or execute bit before forking; name the cause
  // plainly for the two cases a broken installation produces most.
  struct stat info {};
  if (::stat(program.c_str(), &info) != 0) return std::unexpected(text::os_error(errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(text::os_error(EISDIR));

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  if (!request.working_directory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, request.working_directory.c_str());
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (request.own_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  sigset_t no_signals, default_signals;
  sigemptyset(&no_signals);
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  sigaddset(&default_signals, SIGCHLD);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  posix_spawnattr_setflags(&attributes, flags);

  pid_t pid = 0;
  const int result =
      ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (result != 0) return std::unexpected(text::os_error(result));
  if (request.own_process_group && request.ends_with_this_process) {
    if (auto guarded = attach_guardian(pid); !guarded) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return std::unexpected(guarded.error());
    }
  }
  return ChildProcess(pid);
}

namespace {

// The file name of the executable of a process of this user; nothing for another user's.
std::optional<std::string> own_executable_name(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  struct stat info {};
  if (::stat(base.c_str(), &info) != 0 || info.st_uid != ::geteuid()) return std::nullopt;
  char target[4096];
  const ssize_t length = ::readlink((base + "/exe").c_str(), target, sizeof target - 1);
  if (length <= 0) return std::nullopt;
  std::string exe(target, static_cast<size_t>(length));
  if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - 10);
  return fs::path(exe).filename().string();
}

// Every process id in /proc but this process's.
std::vector<pid_t> other_processes() {
  std::vector<pid_t> pids;
  DIR* proc = ::opendir("/proc");
  if (!proc) return pids;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid > 0 && *end == '\0' && pid != self) pids.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return pids;
}

// Like taskkill, returns once they are gone: a killed process is gone when /proc no longer
// lists it or lists it as a zombie awaiting its parent.
void wait_until_gone(const std::vector<pid_t>& ended) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (const pid_t pid : ended) {
    const std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream stat(stat_path);
      std::string line;
      if (!std::getline(stat, line)) break;
      const auto close = line.rfind(')');
      if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z' ||
          line[close + 2] == 'X')
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

}  // namespace

void end_processes_named(std::string_view name) {
  std::vector<pid_t> ended;
  for (const pid_t pid : other_processes())
    if (own_executable_name(pid) == name && ::kill(pid, SIGKILL) == 0) ended.push_back(pid);
  wait_until_gone(ended);
}

namespace {

// Whether a listener's local address takes connections made to "localhost": the loopback
// address or the wildcard, of either family (an IPv4 one mapped into IPv6 included). The
// address is four 32-bit words in network order (IPv4: the first).
bool reaches_localhost(int family, const uint32_t address[4]) {
  if (family == AF_INET)
    return address[0] == htonl(INADDR_LOOPBACK) || address[0] == htonl(INADDR_ANY);
  if (address[0] != 0 || address[1] != 0) return false;
  if (address[2] == 0) return address[3] == 0 || address[3] == htonl(1);  // :: and ::1
  return address[2] == htonl(0xFFFF) &&
         (address[3] == htonl(INADDR_LOOPBACK) || address[3] == htonl(INADDR_ANY));
}

// The inodes of the TCP sockets listening on the port at an address "localhost" reaches, asked
// of the kernel for listening sockets only, so that the cost does not grow with the
// connections the machine holds. Nothing when the kernel does not answer such questions here.
std::optional<std::vector<std::string>> listening_inodes_by_sock_diag(int port) {
  const int channel = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (channel < 0) return std::nullopt;
  std::vector<std::string> inodes;
  bool answered = true;
  for (const int family : {AF_INET, AF_INET6}) {
    struct {
      nlmsghdr header;
      inet_diag_req_v2 request;
    } question{};
    question.header.nlmsg_len = sizeof question;
    question.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    question.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    question.request.sdiag_family = static_cast<__u8>(family);
    question.request.sdiag_protocol = IPPROTO_TCP;
    question.request.idiag_states = 1u << TCP_LISTEN;
    question.request.id.idiag_sport = htons(static_cast<uint16_t>(port));
    if (::send(channel, &question, sizeof question, 0) != sizeof question) {
      answered = false;
      break;
    }
    // The whole answer is read before the next question.
    for (bool done = false; !done && answered;) {
      alignas(nlmsghdr) char answer[16384];
      ssize_t length = ::recv(channel, answer, sizeof answer, 0);
      if (length <= 0) answered = false;
      for (auto* part = reinterpret_cast<nlmsghdr*>(answer); answered && NLMSG_OK(part, length);
           part = NLMSG_NEXT(part, length)) {
        if (part->nlmsg_type == NLMSG_DONE) {
          done = true;
        } else if (part->nlmsg_type == NLMSG_ERROR) {
          answered = false;
        } else if (const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(part));
                   ntohs(socket->id.idiag_sport) == port &&
                   reaches_localhost(socket->idiag_family, socket->id.idiag_src)) {
          inodes.push_back(std::to_string(socket->idiag_inode));
        }
      }
    }
    if (!answered) break;
  }
  ::close(channel);
  if (!answered) return std::nullopt;
  return inodes;
}

// The same from the kernel's tables, where sock_diag is not answered. Addresses there are
// hexadecimal 32-bit words in the machine's order.
std::vector<std::string> listening_inodes(int port) {
  if (auto inodes = listening_inodes_by_sock_diag(port)) return *inodes;
  std::vector<std::string> inodes;
  for (const auto& [table, family] :
       {std::pair{"/proc/net/tcp", AF_INET}, std::pair{"/proc/net/tcp6", AF_INET6}}) {
    std::ifstream lines(table);
    std::string line;
    std::getline(lines, line);  // header
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      const auto colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos ||  // 0A: listening
          std::stol(local.substr(colon + 1), nullptr, 16) != port)
        continue;
      uint32_t address[4] = {};
      for (size_t word = 0; word < 4 && word * 8 + 8 <= colon; ++word)
        address[word] = static_cast<uint32_t>(std::stoul(local.substr(word * 8, 8), nullptr, 16));
      if (reaches_localhost(family, address)) inodes.push_back(inode);
    }
  }
  return inodes;
}

bool holds_socket(pid_t pid, const std::string& socket) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = ::opendir(folder.c_str());
  if (!fds) return false;
  bool found = false;
  while (const dirent* fd = ::readdir(fds)) {
    char target[64];
    const ssize_t length = ::readlinkat(::dirfd(fds), fd->d_name, target, sizeof target - 1);
    if (length > 0 && std::string_view(target, static_cast<size_t>(length)) == socket) {
      found = true;
      break;
    }
  }
  ::closedir(fds);
  return found;
}

}  // namespace

std::vector<long> end_own_processes_on_port(int port, const std::vector<std::string>& names) {
  std::vector<long> ended;
  const std::vector<std::string> inodes = listening_inodes(port);
  if (inodes.empty()) return ended;
  std::vector<pid_t> killed;
  for (const pid_t pid : other_processes()) {
    const auto name = own_executable_name(pid);
    if (!name || std::find(names.begin(), names.end(), *name) == names.end()) continue;
    if (std::none_of(inodes.begin(), inodes.end(), [&](const std::string& inode) {
          return holds_socket(pid, "socket:[" + inode + "]");
        }))
      continue;
    // Its group too: a server's workers and guardian.
    if (::getpgid(pid) == pid) ::kill(-pid, SIGKILL);
    if (::kill(pid, SIGKILL) == 0 || errno == ESRCH) {
      killed.push_back(pid);
      ended.push_back(pid);
    }
  }
  wait_until_gone(killed);
  return ended;
}

PortHolder port_holder(int port, const ChildProcess* child) {
  const std::vector<std::string> inodes = listening_inodes(port);
  if (inodes.empty()) return PortHolder::nobody;
  if (!child || child->id() <= 0) return PortHolder::other;
  const auto leader = static_cast<pid_t>(child->id());
  // The server's group: the server itself first (the usual case), then its workers.
  std::vector<pid_t> group{leader};
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      if (pid > 0 && *end == '\0' && pid != leader && ::getpgid(static_cast<pid_t>(pid)) == leader)
        group.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
  }
  // Every listener must be ours: one other program on any of the addresses is enough to
  // receive what is meant for the server.
  for (const auto& inode : inodes) {
    const std::string socket = "socket:[" + inode + "]";
    if (std::none_of(group.begin(), group.end(),
                     [&](pid_t pid) { return holds_socket(pid, socket); }))
      return PortHolder::other;
  }
  return PortHolder::child;
}

std::vector<std::string> current_arguments() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> arguments;
  std::string argument;
  while (std::getline(cmdline, argument, '\0')) arguments.push_back(argument);
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return arguments;
}

}  // namespace corvane::platform
