#pragma once
// Child processes: start, terminate, wait; and ending stray processes by executable name.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::platform {

// A started child. Move-only: exactly one owner may terminate and wait for it.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(long id, void* handle = nullptr) : id_(id), handle_(handle) {}
  ChildProcess(ChildProcess&& other) noexcept
      : id_(std::exchange(other.id_, 0)),
        handle_(std::exchange(other.handle_, nullptr)),
        reaped_(other.reaped_) {}
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  long id() const { return id_; }
  void* handle() const { return handle_; }
  // Ends the process at once (its whole process group on Linux; exit code 1 on Windows).
  void terminate();
  // Waits for the process to end, without a time limit; returns its exit status if known.
  int wait();

 private:
  long id_ = 0;
  void* handle_ = nullptr;  // the process handle on Windows
  bool reaped_ = false;
};

// Waits for a child to end without collecting it: its owner may still terminate it and wait
// for its status. Made from the child by its owner, then used on another thread; it holds what
// it needs of its own, so the owner may meanwhile end the child and let go of it.
class ExitWatch {
 public:
  explicit ExitWatch(const ChildProcess& child);
  ExitWatch(const ExitWatch&) = delete;
  ExitWatch& operator=(const ExitWatch&) = delete;
  ~ExitWatch();
  // Returns once the process has ended (or has already been collected by its owner).
  void wait() const;

 private:
  long id_ = 0;
  void* handle_ = nullptr;  // a handle of its own on Windows
};

struct SpawnRequest {
  std::filesystem::path program;
  std::vector<std::string> arguments;       // after the program name
  std::filesystem::path working_directory;  // empty: the shell's own
  // Added to the shell's own environment, in order, replacing variables of the same name.
  std::vector<std::pair<std::string, std::string>> environment;
  // Start the child in a process group of its own, so that terminating it ends a server made
  // of several processes (a launcher and its worker) as a whole.
  bool own_process_group = true;
  // End the child's whole group when this process ends, however it ends (a crash, kill -9):
  // Linux keeps a small guardian in the group, waiting on a pipe only this process holds
  // (needs `own_process_group`); Windows puts the child, created suspended, in a job that ends
  // its processes when this process's handle to it closes.
  bool ends_with_this_process = false;
};

// Starts the program without waiting for it; standard streams are inherited. The error is the
// system's description of why the process could not be created.
std::expected<ChildProcess, std::string> spawn(const SpawnRequest& request);

// Ends every process of this user whose executable file name is exactly `name`, never this
// process itself, and waits (briefly) until they are gone.
void end_processes_named(std::string_view name);

// Who listens on this TCP port at an address a connection to "localhost" can reach (127.0.0.1,
// ::1, or the wildcard of either family): nobody, only `child` (or a worker it started), or
// another program on at least one of them.
enum class PortHolder { nobody, child, other };
PortHolder port_holder(int port, const ChildProcess* child);

// Ends the processes of this user listening on the port (at an address localhost reaches)
// whose executable has one of `names`, and waits until they are gone. Returns their ids.
std::vector<long> end_own_processes_on_port(int port, const std::vector<std::string>& names);

// The running program's command-line arguments, without the program name.
std::vector<std::string> current_arguments();

}  // namespace corvane::platform
