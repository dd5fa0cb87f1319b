#pragma once
// The per-user configuration record and its config.json text.
#include <expected>
#include <string>
#include <string_view>

namespace corvane {

struct AppConfig {
  std::string language;
  std::string network_mode;
  bool operator==(const AppConfig&) const = default;
};

inline constexpr std::string_view default_language = "fr";
inline constexpr std::string_view default_network_mode = "standard";

inline AppConfig default_config() {
  return {std::string(default_language), std::string(default_network_mode)};
}

// Reads a config.json text: one JSON object without a byte-order mark; `language` required,
// `network_mode` optional (missing gives ""), both strings; other keys skipped; a key given
// twice is an error.
std::expected<AppConfig, std::string> parse_config(std::string_view text);

// The stable layout: two-space indent, `": "`, raw UTF-8, no line feed after the brace.
std::expected<std::string, std::string> format_config(const AppConfig& config);

}  // namespace corvane
