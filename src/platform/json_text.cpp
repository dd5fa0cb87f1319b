/*
 * Turns nlohmann JSON values and parser failures into short error texts that end with the
 * position. parse runs the ordinary parser and, on a syntax error, rewrites the library's message
 * with parse_error_text. On a number too large for a double, it reads the text again with
 * StopPosition to learn the byte offset where the reader stopped, and position_text turns that
 * offset into a line and a column. describe_value and invalid_type word type mismatches found
 * later in parsed values.
 */
#include "platform/json_text.hpp"

#include <algorithm>

namespace corvane::json_text {

// Strings are dumped with JSON escaping and with invalid UTF-8 replaced, so any string can be
// quoted; containers are named by kind, without their contents.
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

// A found 5 with expected "a string" gives "invalid type: integer `5`, expected a string".
std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe_value(found) + ", expected " + std::string(expected);
}

std::string parse_error_text(const nlohmann::json::parse_error& error) {
  // nlohmann words it "[json.exception.parse_error.101] parse error at line 1, column 2: what";
  // we say "what at line 1 column 2" so that the position closes the text. Read by hand: the
  // message quotes the text read, which can be long, and a regular expression's matcher
  // recurses once per character.
  const std::string_view message = error.what();
  // skip and number consume from rest; any piece that does not have the expected shape returns the
  // message unchanged.
  std::string_view rest = message;
  const auto skip = [&rest](std::string_view expected) {
    if (!rest.starts_with(expected)) return false;
    rest.remove_prefix(expected.size());
    return true;
  };
  const auto number = [&rest] {
    // min turns npos, which find gives when the text ends in digits, into the remaining length.
    const size_t length = std::min(rest.find_first_not_of("0123456789"), rest.size());
    const std::string_view digits = rest.substr(0, length);
    rest.remove_prefix(length);
    return digits;
  };
  const size_t prefix_end = rest.find("] ");
  if (!rest.starts_with("[json.exception.") || prefix_end == std::string_view::npos)
    return std::string(message);
  rest.remove_prefix(prefix_end + 2);
  if (!skip("parse error at line ")) return std::string(message);
  const std::string_view line = number();
  if (line.empty() || !skip(", column ")) return std::string(message);
  const std::string_view column = number();
  if (column.empty() || !skip(": ")) return std::string(message);
  return std::string(rest) + " at line " + std::string(line) + " column " + std::string(column);
}

namespace {

// Reads a text without building anything, to learn where the reader stopped: the exception for
// a number beyond a double carries no position.
struct StopPosition final : nlohmann::json_sax<Json> {
  // The byte offset handed to parse_error; it stays 0 when no error is reported.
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
  // Returning false stops the SAX reader at the first error.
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
    // The callback is used only in this parse; the SAX re-read below does not receive it. Other
    // exception types are not caught here.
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
