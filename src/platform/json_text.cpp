#include "platform/json_text.hpp"

#include <algorithm>
#include <regex>

namespace corvane::json_text {

std::string describe_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "unexpected value";
  }
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe_value(found) + ", expected " + std::string(expected);
}

std::string parse_error_text(const nlohmann::json::parse_error& error) {
  // nlohmann words it "[json.exception.parse_error.101] parse error at line 1, column 2: what";
  // we say "what at line 1 column 2" so that the position closes the text.
  static const std::regex shape(
      R"(^\[json\.exception\.[a-z_]+\.\d+\] parse error at line (\d+), column (\d+): (.*)$)");
  std::cmatch match;
  const char* message = error.what();
  if (std::regex_match(message, match, shape))
    return match[3].str() + " at line " + match[1].str() + " column " + match[2].str();
  return message;
}

namespace {

// Reads a text without building anything, to learn where the reader stopped: the exception for
// a number beyond a double carries no position.
struct StopPosition final : nlohmann::json_sax<Json> {
  size_t offset = 0;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t at, const std::string&, const nlohmann::json::exception&) override {
    offset = at;
    return false;
  }
};

std::string position_text(std::string_view text, size_t offset) {
  const std::string_view before = text.substr(0, std::min(offset, text.size()));
  const size_t line_start = before.rfind('\n');
  const size_t column =
      line_start == std::string_view::npos ? before.size() : before.size() - line_start - 1;
  const auto line = std::count(before.begin(), before.end(), '\n') + 1;
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace

std::expected<Json, std::string> parse(std::string_view text,
                                       const Json::parser_callback_t& callback) {
  try {
    return Json::parse(text.begin(), text.end(), callback);
  } catch (const nlohmann::json::parse_error& error) {
    return std::unexpected(parse_error_text(error));
  } catch (const nlohmann::json::out_of_range&) {
    // "1e400": a number no double holds.
    StopPosition stop;
    Json::sax_parse(text.begin(), text.end(), &stop);
    return std::unexpected("number out of range" + position_text(text, stop.offset));
  }
}

}  // namespace corvane::json_text
