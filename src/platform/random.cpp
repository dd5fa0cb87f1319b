#include "platform/random.hpp"

#ifdef _WIN32
// Debian ships no MinGW build of OpenSSL; Windows' own generator (CNG) is the system source.
#include <windows.h>
// after windows.h
#include <bcrypt.h>
#else
#include <openssl/err.h>
#include <openssl/rand.h>
#endif

namespace corvane::platform {

std::expected<void, std::string> secure_random_bytes(std::span<unsigned char> out) {
#ifdef _WIN32
  const NTSTATUS status = BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status != 0)
    return std::unexpected("BCryptGenRandom failed with status " + std::to_string(status));
#else
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    char reason[256] = "unknown error";
    if (const unsigned long code = ERR_get_error()) ERR_error_string_n(code, reason, sizeof reason);
    return std::unexpected(std::string(reason));
  }
#endif
  return {};
}

}  // namespace corvane::platform
