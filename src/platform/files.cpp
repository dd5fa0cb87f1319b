#include "platform/files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/text.hpp"

#ifdef _WIN32
#include <windows.h>

#include <algorithm>

#include "platform/random.hpp"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace corvane::platform {
namespace fs = std::filesystem;

#ifndef _WIN32
namespace {

std::string errno_text() {
  return text::os_error(errno);
}

// The process's umask, read without changing it (umask() itself would race other threads).
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Umask:"))
      return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  }
  return 022;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace

std::expected<std::string, std::string> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text());
  std::string content;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
    content.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const std::string error = errno_text();
      ::close(fd);
      return std::unexpected(error);
    }
    if (got == 0) break;
    content.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return content;
}

// The rule of the kernel's protected symlinks: in a folder that is sticky and writable by
// all, a link is followed only by its owner or when it belongs to the folder's owner.
static bool may_follow_link(const fs::path& link) {
  struct stat link_info {};
  struct stat folder_info {};
  const fs::path folder = link.has_parent_path() ? link.parent_path() : fs::path(".");
  if (::lstat(link.c_str(), &link_info) != 0 || ::stat(folder.c_str(), &folder_info) != 0)
    return true;  // gone meanwhile: the write below meets whatever is there now
  const bool shared_folder =
      (folder_info.st_mode & S_ISVTX) != 0 && (folder_info.st_mode & S_IWOTH) != 0;
  return !shared_folder || link_info.st_uid == ::geteuid() ||
         link_info.st_uid == folder_info.st_uid;
}

std::expected<void, std::string> replace_file(const fs::path& requested, std::string_view content,
                                              FileAccess access) {
  // Writing through a link must change the file it points to, not replace the link.
  std::error_code ec;
  fs::path path = requested;
  if (fs::is_symlink(requested, ec)) {
    if (!may_follow_link(requested)) return std::unexpected(text::os_error(EACCES));
    const auto resolved = fs::weakly_canonical(requested, ec);
    if (!ec) path = resolved;
  }
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::unexpected(errno_text());

  const auto fail = [&](int code) -> std::expected<void, std::string> {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(text::os_error(code));
  };

  // The new file never carries setuid or setgid: what is written here is data.
  struct stat existing {};
  mode_t mode = ::stat(path.c_str(), &existing) == 0
                    ? (existing.st_mode & 07777 & ~mode_t(S_ISUID | S_ISGID))
                    : (0666 & ~current_umask());
  if (access == FileAccess::owner_only) mode = 0600;
  if (::fchmod(fd, mode) != 0) return fail(errno);
  if (!write_all(fd, content)) return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return std::unexpected(text::os_error(code));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return std::unexpected(text::os_error(code));
  }
  // The rename itself reaches the disk only with the folder.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    const int synced = ::fsync(dir);
    const int code = errno;
    ::close(dir);
    // Some file systems cannot sync a folder; the content is in place all the same.
    if (synced != 0 && code != EINVAL && code != EROFS)
      return std::unexpected(text::os_error(code));
  }
  return {};
}

#else

namespace {

std::string last_error() {
  return text::os_error(static_cast<int>(GetLastError()));
}

}  // namespace

std::expected<std::string, std::string> read_file(const fs::path& path) {
  HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  std::string content;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      const std::string error = last_error();
      CloseHandle(file);
      return std::unexpected(error);
    }
    if (got == 0) break;
    content.append(buffer, got);
  }
  CloseHandle(file);
  return content;
}

// The per-user folders the shell and the server write to are private to the user by their
// inherited access lists, so the access asked for needs no step of its own here.
std::expected<void, std::string> replace_file(const fs::path& path, std::string_view content,
                                              FileAccess) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  unsigned char noise[8];
  if (auto filled = secure_random_bytes(noise); !filled) return std::unexpected(filled.error());
  std::wstring suffix;
  for (const unsigned char byte : noise) suffix += L"0123456789abcdef"[byte & 15];
  const fs::path temp = folder / (L"." + path.filename().wstring() + L"." + suffix + L".tmp");
  HANDLE file = CreateFileW(temp.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  const auto fail = [&]() -> std::expected<void, std::string> {
    const std::string error = last_error();
    CloseHandle(file);
    DeleteFileW(temp.wstring().c_str());
    return std::unexpected(error);
  };
  while (!content.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size(), 1 << 20));
    if (!WriteFile(file, content.data(), chunk, &written, nullptr)) return fail();
    content.remove_prefix(written);
  }
  if (!FlushFileBuffers(file)) return fail();
  CloseHandle(file);
  if (!MoveFileExW(temp.wstring().c_str(), path.wstring().c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const std::string error = last_error();
    DeleteFileW(temp.wstring().c_str());
    return std::unexpected(error);
  }
  return {};
}

#endif

std::expected<void, std::string> create_directories(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return std::unexpected(text::os_error(ec.value()));
  return {};
}

bool is_present(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

}  // namespace corvane::platform
