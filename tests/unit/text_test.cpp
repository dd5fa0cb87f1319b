/*
 * Checks the shared text helpers by their exact output: placeholder filling, quoted paths, UTF-8
 * checking and repair, and the wording of JSON reader errors with line and column. The number and
 * syntax cases feed the same kind of input to json_text::parse, parse_config, read_manifest_digest
 * and read_server_answer, so every reader is held to one error wording and one way of counting
 * positions. A second block checks how redirect targets resolve against the address they came
 * from.
 */
#include "platform/text.hpp"

#include <gtest/gtest.h>

#include "backend/integrity.hpp"
#include "commands/api_access.hpp"
#include "config/app_config.hpp"
#include "platform/http.hpp"
#include "platform/json_text.hpp"
#include "platform/paths.hpp"

namespace corvane {
namespace {

TEST(Text, FillReplacesPlaceholdersInOrder) {
  // Each {} takes the next value in order. A value with no {} left is dropped, and a {} with no
  // value left stays as written.
  EXPECT_EQ(text::fill("{}: status code {}", {"http://x", "401"}), "http://x: status code 401");
  EXPECT_EQ(text::fill("no holes", {"a"}), "no holes");
  EXPECT_EQ(text::fill("{} and {}", {"one"}), "one and {}");
}

TEST(Text, QuotedPathEscapesLikeTheLogsShowIt) {
  EXPECT_EQ(text::quoted_path("/opt/corvane"), "\"/opt/corvane\"");
  // Backslashes and quotes get a backslash in front, so C:\Apps\X becomes "C:\\Apps\\X".
  EXPECT_EQ(text::quoted_path("C:\\Apps\\X"), "\"C:\\\\Apps\\\\X\"");
  EXPECT_EQ(text::quoted_path("a\"b"), "\"a\\\"b\"");
  EXPECT_EQ(text::quoted_path("tab\there\x7f"), "\"tab\\u{9}here\\u{7f}\"");
  EXPECT_EQ(text::quoted_path(platform::utf8_path("Données")), "\"Données\"");
}

TEST(Text, Utf8ValidationAndLossyRepair) {
  EXPECT_TRUE(text::is_valid_utf8("é日本\xF0\x9F\x98\x80"));
  // These are rejected in turn: a lone Latin-1 byte, an overlong encoding, a UTF-16 surrogate, a
  // code point above U+10FFFF, and a sequence cut off at the end.
  for (const char* bad : {"\xE9", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\xE2\x82"})
    EXPECT_FALSE(text::is_valid_utf8(bad)) << bad;
  // The invalid byte becomes U+FFFD (EF BF BD), and the valid bytes around it stay.
  EXPECT_EQ(text::lossy_utf8("a\xE9z"), "a\xEF\xBF\xBDz");
}

TEST(Text, JsonDescriptionsNameKindAndValue) {
  using json_text::Json;
  EXPECT_EQ(json_text::invalid_type(Json(5), "a string"),
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(json_text::invalid_type(Json("true"), "a boolean"),
            "invalid type: string \"true\", expected a boolean");
  // Booleans, integers and floats are named with their value in backquotes. Null, arrays
  // ("sequence") and objects ("map") are named by kind alone.
  EXPECT_EQ(json_text::describe_value(Json(false)), "boolean `false`");
  EXPECT_EQ(json_text::describe_value(Json(nullptr)), "null");
  EXPECT_EQ(json_text::describe_value(Json::array()), "sequence");
  EXPECT_EQ(json_text::describe_value(Json::object()), "map");
  EXPECT_EQ(json_text::describe_value(Json(1.5)), "floating point `1.5`");
  const auto error = json_text::parse("{\n  \"a\": tru }");
  ASSERT_FALSE(error.has_value());
  EXPECT_TRUE(error.error().ends_with("at line 2 column 11")) << error.error();
  // Even empty input gets a position.
  EXPECT_TRUE(json_text::parse("").error().find("at line 1 column") != std::string::npos);
}

// A number no double holds used to escape the readers as an exception and end the process
// (found by the fuzzers, with the inputs below); every reader now answers with an error text.
TEST(Text, NumbersBeyondADoubleAreAnErrorInEveryReader) {
  // The column is that of the number's last character: "1e400" spans columns 1 to 5.
  EXPECT_EQ(json_text::parse("1e400").error(), "number out of range at line 1 column 5");
  EXPECT_EQ(json_text::parse("{\n  \"a\": [1, -1e400]}").error(),
            "number out of range at line 2 column 17");
  // The number spans columns 14 to 18 of the config text, so the error stops at 18 whatever
  // follows.
  EXPECT_EQ(parse_config(R"({"language": 1e400etwork_mode{ a": "\u00e9"})").error(),
            "number out of range at line 1 column 18");
  EXPECT_EQ(parse_config(R"({"language": "fr", "extra": 1e400})").error(),
            "number out of range at line 1 column 33");
  // The manifest reader puts its own tag before the reader's text.
  EXPECT_EQ(read_manifest_digest(R"({"version": 1e400})").error(),
            "[Integrity] Manifest JSON invalide : number out of range at line 1 column 17");
  // A tab counts as one column, so "\t1e400" ends at column 6.
  platform::HttpResponse answer{200, "\t1e400", "http://127.0.0.1:8001/x", 0, ""};
  EXPECT_EQ(read_server_answer(answer, answer.final_url).error(),
            "number out of range at line 1 column 6");
  // 1e308 still fits a double, so it parses.
  EXPECT_TRUE(json_text::parse("1e308").has_value());
}

// The reader's message quotes what it read; a long quote used to overflow the stack while the
// message was reworded (found by the fuzzers), ending the process.
TEST(Text, LongSyntaxErrorsAreWordedWithoutEndingTheProcess) {
  // 300000 newlines push the bad literal far down, so both the quoted part of the message and the
  // line number get large.
  const std::string text = "0e0" + std::string(300000, '\n') + "anf}n";
  for (const auto& error : {json_text::parse(text).error(), parse_config(text).error()}) {
    EXPECT_TRUE(error.starts_with("syntax error while parsing value - invalid literal;"))
        << error.substr(0, 80);
    EXPECT_NE(error.rfind(" at line "), std::string::npos);
  }
  // On short input the message quotes what was last read, up to the '}' at column 10 that breaks
  // "tru".
  EXPECT_EQ(json_text::parse("{\"a\": tru}").error(),
            "syntax error while parsing value - invalid literal; last read: '\"a\": tru}' at "
            "line 1 column 10");
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST(Http, RedirectTargetsAreReadAgainstTheAddressTheyCameFrom) {
  const std::string base = "http://127.0.0.1:8001/api/local/config?x=1#top";
  // An absolute URL wins outright, and a "//" reference takes only the base's scheme. An absolute
  // path keeps scheme and authority, and a query alone keeps the whole path. A bare name replaces
  // the last segment, so "config" becomes "other". No result keeps the base's fragment.
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.2:8002/steal", "http://127.0.0.2:8002/steal"},
      {"//127.0.0.2:8002/x", "http://127.0.0.2:8002/x"},
      {"/elsewhere", "http://127.0.0.1:8001/elsewhere"},
      {"?page=2", "http://127.0.0.1:8001/api/local/config?page=2"},
      {"other", "http://127.0.0.1:8001/api/local/other"},
  };
  for (const auto& [reference, resolved] : cases)
    EXPECT_EQ(platform::resolve_reference(base, reference), resolved) << reference;
  // A base with no path resolves "next" as if its path were "/".
  EXPECT_EQ(platform::resolve_reference("http://127.0.0.1:8001", "next"),
            "http://127.0.0.1:8001/next");
}

}  // namespace
}  // namespace corvane
