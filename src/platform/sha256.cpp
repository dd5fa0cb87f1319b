/*
 * Computes SHA-256 as lower-case hex, for in-memory bytes and for whole files, through one small
 * `Digest` class built on CNG on Windows and on OpenSSL's EVP elsewhere. A `Digest` is used once:
 * construct it, call `update` any number of times, then call `finish`. `sha256_file` streams a
 * file through a per-thread 64 KiB buffer into `update` and reports open and read failures apart,
 * with the system's message.
 */
#include "platform/sha256.hpp"

#ifdef _WIN32
// Windows' own SHA-256 (CNG): Debian ships no MinGW build of OpenSSL.
#include <windows.h>
// after windows.h
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/text.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace corvane::platform {
namespace {

constexpr size_t buffer_size = 65536;

// Each byte becomes two digits, high nibble first; 0xA7 gives "a7".
std::string to_hex(const unsigned char* digest, unsigned length) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(length * 2, '0');
  for (unsigned i = 0; i < length; ++i) {
    out[2 * i] = digits[digest[i] >> 4];
    out[2 * i + 1] = digits[digest[i] & 0x0F];
  }
  return out;
}

#ifdef _WIN32
// A SHA-256 computation through CNG.
class Digest {
 public:
  Digest() {
    BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0);
  }
  ~Digest() {
    if (hash_) BCryptDestroyHash(hash_);
    if (algorithm_) BCryptCloseAlgorithmProvider(algorithm_, 0);
  }
  void update(const void* data, size_t size) {
    BCryptHashData(hash_, static_cast<PUCHAR>(const_cast<void*>(data)), static_cast<ULONG>(size),
                   0);
  }
  std::string finish() {
    // SHA-256 always yields 32 bytes, so the result is 64 hex digits.
    unsigned char digest[32];
    BCryptFinishHash(hash_, digest, sizeof digest, 0);
    return to_hex(digest, sizeof digest);
  }

 private:
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};
#else
// A SHA-256 computation through OpenSSL's EVP interface.
class Digest {
 public:
  Digest() : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr);
  }
  void update(const void* data, size_t size) { EVP_DigestUpdate(context_.get(), data, size); }
  std::string finish() {
    // Sized for any EVP digest; `length` reports the 32 bytes SHA-256 actually writes.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(context_.get(), digest, &length);
    return to_hex(digest, length);
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};
#endif

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  Digest digest;
  digest.update(bytes.data(), bytes.size());
  return digest.finish();
}

#ifndef _WIN32
std::expected<std::string, HashError> sha256_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(HashError{HashFailure::open, text::os_error(errno)});
  // The file is read front to back once; tell the kernel so it reads ahead generously.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  Digest digest;
  // Static and thread_local keeps 64 KiB off the stack and reuses it across calls, while
  // concurrent threads each get their own buffer.
  alignas(64) static thread_local std::array<unsigned char, buffer_size> buffer;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      // An interrupted read is retried, not treated as a failure.
      if (errno == EINTR) continue;
      // errno is saved before `close`, which may change it.
      const int code = errno;
      ::close(fd);
      return std::unexpected(HashError{HashFailure::read, text::os_error(code)});
    }
    // A zero-byte read marks end of file.
    if (got == 0) break;
    digest.update(buffer.data(), static_cast<size_t>(got));
  }
  ::close(fd);
  return digest.finish();
}
#else
std::expected<std::string, HashError> sha256_file(const std::filesystem::path& path) {
  // The sharing flags let other processes keep reading, writing, renaming or deleting the file
  // while it is hashed.
  HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return std::unexpected(
        HashError{HashFailure::open, text::os_error(static_cast<int>(GetLastError()))});
  Digest digest;
  static thread_local std::array<unsigned char, buffer_size> buffer;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      // The code is taken before CloseHandle, which may overwrite the last error.
      const int code = static_cast<int>(GetLastError());
      CloseHandle(file);
      return std::unexpected(HashError{HashFailure::read, text::os_error(code)});
    }
    // A synchronous ReadFile that succeeds with zero bytes has reached end of file.
    if (got == 0) break;
    digest.update(buffer.data(), got);
  }
  CloseHandle(file);
  return digest.finish();
}
#endif

}  // namespace corvane::platform
