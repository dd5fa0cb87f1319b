#include "commands/opener.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Opener, OnlyLowerCaseWebMailAndPhoneTargetsWithTwoCharactersPass) {
  const std::pair<const char*, bool> cases[] = {
      {"https://ab", true},
      {"http://a.", true},
      {"mailto:ab", true},
      {"tel:12", true},
      {"https://a", false},
      {"mailto:a", false},
      {"tel:1", false},
      {"https://-ab", false},
      {"https://.example.org", false},
      {"HTTPS://example.org", false},
      {"Mailto:ab", false},
      {"/etc/passwd", false},
      {"file:///etc/passwd", false},
      {"ftp://example.org", false},
      {"javascript:alert(1)", false},
      {"", false},
      {"https://_x", true},
      {" https://ab", false},
  };
  for (const auto& [target, allowed] : cases)
    EXPECT_EQ(is_openable_target(target), allowed) << target;
}

// A long target used to overflow the stack of the matcher and end the process.
TEST(Opener, LongTargetsAreJudgedLikeShortOnes) {
  const std::string tail(500000, 'x');
  EXPECT_TRUE(is_openable_target("https://a" + tail));
  EXPECT_FALSE(is_openable_target("ftp://a" + tail));
  EXPECT_FALSE(is_openable_target("https://a\n" + tail));
}

}  // namespace
}  // namespace corvane
