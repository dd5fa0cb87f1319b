/*
 * Converts between config.json text and AppConfig. parse_config checks the encoding, watches
 * top-level keys while the JSON is read, then extracts the two fields. format_config writes both
 * fields back with a two-space indent.
 */
#include "config/app_config.hpp"

#include <set>

#include "platform/json_text.hpp"
#include "platform/text.hpp"

namespace corvane {
namespace {

using Json = json_text::Json;

}  // namespace

std::expected<AppConfig, std::string> parse_config(std::string_view text) {
  if (!text::is_valid_utf8(text)) return std::unexpected("stream did not contain valid UTF-8");
  // The JSON reader would skip a byte-order mark; a config.json must not have one.
  if (text::starts_with_utf8_bom(text)) return std::unexpected("expected value at line 1 column 1");

  std::set<std::string> seen;
  std::string duplicate;
  // Sees only keys at depth 1, the document's own members, and keeps the first repeated name.
  // Returning true keeps every value.
  const auto watch_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1 && duplicate.empty() &&
        !seen.insert(parsed.get<std::string>()).second) {
      duplicate = parsed.get<std::string>();
    }
    return true;
  };

  auto parsed = json_text::parse(text, watch_keys);
  if (!parsed) return std::unexpected(parsed.error());
  const Json& document = *parsed;
  // Checked only after parsing succeeded, so a syntax error is reported ahead of a duplicate key.
  if (!duplicate.empty()) return std::unexpected("duplicate field `" + duplicate + "`");
  if (!document.is_object())
    return std::unexpected(json_text::invalid_type(document, "struct AppConfig"));

  AppConfig config;
  const auto language = document.find("language");
  if (language == document.end()) return std::unexpected("missing field `language`");
  if (!language->is_string())
    return std::unexpected(json_text::invalid_type(*language, "a string"));
  config.language = language->get<std::string>();

  // An absent network_mode leaves the field empty instead of filling in the default.
  if (const auto mode = document.find("network_mode"); mode != document.end()) {
    if (!mode->is_string()) return std::unexpected(json_text::invalid_type(*mode, "a string"));
    config.network_mode = mode->get<std::string>();
  }
  return config;
}

std::expected<std::string, std::string> format_config(const AppConfig& config) {
  try {
    Json document;
    document["language"] = config.language;
    document["network_mode"] = config.network_mode;
    return document.dump(2);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace corvane
