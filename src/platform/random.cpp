#include "platform/random.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

namespace corvane::platform {

std::expected<void, std::string> secure_random_bytes(std::span<unsigned char> out) {
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    char reason[256] = "unknown error";
    if (const unsigned long code = ERR_get_error()) ERR_error_string_n(code, reason, sizeof reason);
    return std::unexpected(std::string(reason));
  }
  return {};
}

}  // namespace corvane::platform
