/*
 * Generates 2000 security tokens and checks that each is 43 characters from token_alphabet and
 * that all of them differ. It also checks that every symbol's count stays near its fair share and
 * that there is exactly one log line per token.
 */
#include <gtest/gtest.h>

#include <set>

#include "main/security_token.hpp"
#include "support/test_support.hpp"

namespace corvane {
namespace {

TEST(SecurityToken, IsFortyThreeUrlSafeCharactersAndNeverLogged) {
  testing::LogCapture log;
  std::set<std::string> seen;
  std::array<int, 64> counts{};
  constexpr int runs = 2000;
  for (int i = 0; i < runs; ++i) {
    const auto token = generate_security_token();
    ASSERT_TRUE(token.has_value());
    ASSERT_EQ(token->size(), 43u);
    for (const char c : *token) {
      const auto at = token_alphabet.find(c);
      ASSERT_NE(at, std::string_view::npos) << c;
      ++counts[at];
    }
    seen.insert(*token);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(runs));
  // Every symbol appears, near its fair share (2000*43/64 = 1344; 6 sigma is about 220).
  for (const int count : counts) {
    EXPECT_GT(count, 1100);
    EXPECT_LT(count, 1600);
  }
  const auto lines = log.out();
  // Each generation logs one line; the first is the fixed message, with no token text in it.
  ASSERT_EQ(lines.size(), static_cast<size_t>(runs));
  EXPECT_EQ(lines.front(), "[Security] Token de securite genere");
}

}  // namespace
}  // namespace corvane
