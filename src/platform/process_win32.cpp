// Child processes on Windows: CreateProcessW without a console window, TerminateProcess,
// WaitForSingleObject, and taskkill for stray servers.
#include <winsock2.h>
#include <ws2tcpip.h>
// after the sockets headers
#include <windows.h>
// after windows.h
#include <iphlpapi.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <map>

#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "platform/text.hpp"

namespace corvane::platform {
namespace {

std::wstring wide(std::string_view utf8) {
  // Both go through the UTF-16 helpers, since wchar_t holds UTF-16 units on Windows.
  const std::u16string units = utf8_to_utf16(utf8);
  return std::wstring(units.begin(), units.end());
}

std::string narrow(std::wstring_view text) {
  return utf16_to_utf8(std::u16string(text.begin(), text.end()));
}

// Quotes one argument the way CommandLineToArgvW reads it back.
std::wstring quote(const std::wstring& argument) {
  // Only an empty argument, or one with a space, tab or quote, needs quoting; an empty one becomes
  // a pair of quotes.
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them; then each is doubled and one more
    // escapes the quote, so two backslashes and a quote are written as five backslashes and a
    // quote.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    out.push_back(c);
    backslashes = 0;
  }
  // Backslashes at the end come just before the closing quote, so they are doubled too.
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::wstring upper(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
  return text;
}

// The shell's environment plus the requested variables (names compare without case, as
// Windows does), as a sorted Unicode block.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& overrides) {
  // Keyed by the upper-cased name, so the block comes out sorted without regard to case. A later
  // entry of the same name replaces an earlier one, keeping its own spelling.
  std::map<std::wstring, std::pair<std::wstring, std::wstring>>
      variables;  // upper name -> name, value
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
      const std::wstring text = entry;
      // The search starts after the first character, so the per-drive entries, whose names begin
      // with '=', keep their whole name.
      const auto equals = text.find(L'=', 1);  // "=C:=C:\..." entries start with '='
      if (equals == std::wstring::npos) continue;
      variables[upper(text.substr(0, equals))] = {text.substr(0, equals), text.substr(equals + 1)};
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : overrides)
    variables[upper(wide(name))] = {wide(name), wide(value)};
  std::wstring out;
  // Each entry ends in a null, and the block ends with one more.
  for (const auto& [key, entry] : variables) out += entry.first + L"=" + entry.second + L'\0';
  out.push_back(L'\0');
  return out;
}

}  // namespace

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The handle already owned is closed before the other's is taken, so none is left open.
    if (handle_) CloseHandle(handle_);
    id_ = std::exchange(other.id_, 0);
    handle_ = std::exchange(other.handle_, nullptr);
    reaped_ = other.reaped_;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (handle_) CloseHandle(handle_);
}

ExitWatch::ExitWatch(const ChildProcess& child) : id_(child.id()) {
  HANDLE own = nullptr;
  // A duplicate with only SYNCHRONIZE rights belongs to the watch, so it stays valid after the
  // child closes its own handle; without a handle, wait returns at once.
  if (child.handle() && DuplicateHandle(GetCurrentProcess(), child.handle(), GetCurrentProcess(),
                                        &own, SYNCHRONIZE, FALSE, 0))
    handle_ = own;
}

ExitWatch::~ExitWatch() {
  if (handle_) CloseHandle(handle_);
}

void ExitWatch::wait() const {
  if (handle_) WaitForSingleObject(handle_, INFINITE);
}

void ChildProcess::terminate() {
  // TerminateProcess ends only this process, with exit code 1; the processes it started are not
  // ended here.
  if (handle_) TerminateProcess(handle_, 1);
}

int ChildProcess::wait() {
  if (!handle_) return -1;
  WaitForSingleObject(handle_, INFINITE);
  DWORD code = 0;
  // The infinite wait means the code read here is the final one, not STILL_ACTIVE.
  GetExitCodeProcess(handle_, &code);
  reaped_ = true;
  return static_cast<int>(code);
}

namespace {

// One job for every child that must end with this process. Its handle is never closed and
// never inherited: the system closes it when this process ends, however it ends, and
// kill-on-close then ends every process in the job, the children's own children included.
std::expected<HANDLE, std::string> lifetime_job() {
  // The static is initialised once, even with several threads; a failure is kept too and returned
  // on every later call.
  static const std::expected<HANDLE, std::string> job = []() -> std::expected<HANDLE, std::string> {
    HANDLE created = CreateJobObjectW(nullptr, nullptr);
    if (!created) return std::unexpected(text::os_error(static_cast<int>(GetLastError())));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
      const auto error = text::os_error(static_cast<int>(GetLastError()));
      CloseHandle(created);
      return std::unexpected(error);
    }
    return created;
  }();
  return job;
}

}  // namespace

std::expected<ChildProcess, std::string> spawn(const SpawnRequest& request) {
  // The program's own path, quoted, is the first word, which the child reads back as its argv[0].
  std::wstring command_line = quote(request.program.wstring());
  for (const auto& argument : request.arguments) command_line += L" " + quote(wide(argument));
  std::wstring environment = environment_block(request.environment);
  const std::wstring folder = request.working_directory.wstring();

  HANDLE job = nullptr;
  // Only children that must end with this process are created suspended and put in the shared job.
  if (request.ends_with_this_process) {
    auto lifetime = lifetime_job();
    if (!lifetime) return std::unexpected(lifetime.error());
    job = *lifetime;
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // A child tied to this process joins the job before it runs a single instruction, so that
  // nothing it starts can escape it.
  const DWORD flags =
      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | (job ? CREATE_SUSPENDED : DWORD(0));
  // Naming the program separately means there is no search along the path; the command line only
  // supplies what the child sees as its arguments.
  if (!CreateProcessW(request.program.wstring().c_str(), command_line.data(), nullptr, nullptr,
                      FALSE, flags, environment.data(), folder.empty() ? nullptr : folder.c_str(),
                      &startup, &process))
    return std::unexpected(text::os_error(static_cast<int>(GetLastError())));
  if (job) {
    // If the job refuses the child, the still-suspended child is ended before it runs, and both of
    // its handles are closed.
    if (!AssignProcessToJobObject(job, process.hProcess)) {
      const auto error = text::os_error(static_cast<int>(GetLastError()));
      TerminateProcess(process.hProcess, 1);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
      return std::unexpected(error);
    }
    ResumeThread(process.hThread);
  }
  // Only the process handle is kept; the ChildProcess now owns it and closes it when destroyed.
  CloseHandle(process.hThread);
  return ChildProcess(static_cast<long>(process.dwProcessId), process.hProcess);
}

void end_processes_named(std::string_view name) {
  // taskkill /F /IM <name>, without a window, its output thrown away, waited for.
  std::wstring command_line = L"taskkill /F /IM " + quote(wide(name));
  // The handle is inheritable, so that with bInheritHandles TRUE taskkill can write into the NUL
  // device, which throws the output away.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE discard = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE | FILE_SHARE_READ, &inherit,
                               OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = discard;
  startup.hStdError = discard;
  PROCESS_INFORMATION process{};
  // A failure to start taskkill is ignored; nothing is ended then.
  if (CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                     nullptr, nullptr, &startup, &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  if (discard != INVALID_HANDLE_VALUE) CloseHandle(discard);
}

namespace {

// The processes listening on the port at an address a connection to "localhost" reaches:
// 127.0.0.1 or 0.0.0.0, ::1 or ::.
std::vector<long> processes_listening_on(int port) {
  std::vector<long> owners;
  ULONG size = 0;
  // The first call, with no buffer, only reports the size needed; a size of zero skips the table.
  GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
  std::vector<unsigned char> buffer(size);
  auto* table = reinterpret_cast<MIB_TCPTABLE_OWNER_PID*>(buffer.data());
  if (size && GetExtendedTcpTable(table, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0) ==
                  NO_ERROR) {
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const auto& row = table->table[i];
      // The port is held in network order in the low 16 bits of dwLocalPort.
      if (ntohs(static_cast<u_short>(row.dwLocalPort)) == port &&
          (row.dwLocalAddr == htonl(INADDR_LOOPBACK) || row.dwLocalAddr == htonl(INADDR_ANY)))
        owners.push_back(static_cast<long>(row.dwOwningPid));
    }
  }
  size = 0;
  GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET6, TCP_TABLE_OWNER_PID_LISTENER, 0);
  std::vector<unsigned char> buffer6(size);
  auto* table6 = reinterpret_cast<MIB_TCP6TABLE_OWNER_PID*>(buffer6.data());
  if (size && GetExtendedTcpTable(table6, &size, FALSE, AF_INET6, TCP_TABLE_OWNER_PID_LISTENER,
                                  0) == NO_ERROR) {
    static constexpr unsigned char any[16] = {};
    static constexpr unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    for (DWORD i = 0; i < table6->dwNumEntries; ++i) {
      const auto& row = table6->table[i];
      if (ntohs(static_cast<u_short>(row.dwLocalPort)) == port &&
          (std::memcmp(row.ucLocalAddr, any, 16) == 0 ||
           std::memcmp(row.ucLocalAddr, loopback, 16) == 0))
        owners.push_back(static_cast<long>(row.dwOwningPid));
    }
  }
  return owners;
}

// Whether pid is the child or one of its descendants, judged from a single snapshot of every
// process's parent.
bool is_process_of(long pid, const ChildProcess& child) {
  if (child.id() <= 0) return false;
  // The child itself, or a process it started (walking up the parents).
  std::map<DWORD, DWORD> parents;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  // Without a snapshot, only the child itself is recognised.
  if (snapshot == INVALID_HANDLE_VALUE) return pid == child.id();
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    parents[entry.th32ProcessID] = entry.th32ParentProcessID;
  CloseHandle(snapshot);
  // The walk stops at a process with no recorded parent, at id 0, or after 64 steps, so a loop of
  // reused ids cannot hold it forever.
  for (DWORD current = static_cast<DWORD>(pid), steps = 0; current && steps < 64; ++steps) {
    if (current == static_cast<DWORD>(child.id())) return true;
    const auto parent = parents.find(current);
    if (parent == parents.end()) break;
    current = parent->second;
  }
  return false;
}

}  // namespace

std::vector<long> end_own_processes_on_port(int port, const std::vector<std::string>& names) {
  std::vector<long> ended;
  // Every listener on the port is considered; those whose image file name is not in names are left
  // running.
  for (const long pid : processes_listening_on(port)) {
    // Another user's process cannot be opened for this; it is left to the hand-over check.
    HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                    static_cast<DWORD>(pid));
    if (!process) continue;
    // The buffer is sized for long paths; QueryFullProcessImageNameW writes the length it used
    // back into size.
    wchar_t image[MAX_PATH * 4];
    DWORD size = static_cast<DWORD>(std::size(image));
    const bool named =
        QueryFullProcessImageNameW(process, 0, image, &size) &&
        std::find(names.begin(), names.end(),
                  narrow(std::filesystem::path(std::wstring(image, size)).filename().wstring())) !=
            names.end();
    if (named && TerminateProcess(process, 1)) {
      // Waits at most two seconds for the process to end; it counts as ended whether or not it
      // did.
      WaitForSingleObject(process, 2000);
      ended.push_back(pid);
    }
    CloseHandle(process);
  }
  return ended;
}

PortHolder port_holder(int port, const ChildProcess* child) {
  const auto owners = processes_listening_on(port);
  if (owners.empty()) return PortHolder::nobody;
  // Every listener must be ours: one other program on any of the addresses is enough.
  for (const long owner : owners)
    if (!child || !is_process_of(owner, *child)) return PortHolder::other;
  return PortHolder::child;
}

std::vector<std::string> current_arguments() {
  int count = 0;
  // Splits the command line by the same rules that quote writes for; entry 0, the program, is
  // skipped.
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) out.push_back(narrow(arguments[i]));
  // The array from CommandLineToArgvW is a single block, freed with LocalFree.
  LocalFree(arguments);
  return out;
}

}  // namespace corvane::platform
