#pragma once
#include <expected>
#include <string>
#include <string_view>

namespace corvane {

inline constexpr std::string_view token_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
inline constexpr size_t token_length = 43;

// The run's secret shared with the analysis server: 43 characters drawn uniformly from the
// URL-safe alphabet (258 bits). Logs that a token was made, never the token. The error says the
// random generator cannot be initialised; the caller treats it as fatal.
std::expected<std::string, std::string> generate_security_token();

}  // namespace corvane
