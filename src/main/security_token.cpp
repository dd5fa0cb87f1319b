#include "main/security_token.hpp"

#include <array>

#include "platform/log.hpp"
#include "platform/random.hpp"

namespace corvane {

std::expected<std::string, std::string> generate_security_token() {
  std::array<unsigned char, token_length> bytes{};
  if (auto filled = platform::secure_random_bytes(bytes); !filled)
    return std::unexpected("the random generator cannot be initialised: " + filled.error());
  std::string token(token_length, '\0');
  // 64 symbols are exactly 6 bits, so masking a uniform byte keeps every symbol equally likely.
  for (size_t i = 0; i < token_length; ++i) token[i] = token_alphabet[bytes[i] & 0x3F];
  log::out("[Security] Token de securite genere");
  return token;
}

}  // namespace corvane
