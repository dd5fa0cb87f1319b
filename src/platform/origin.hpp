#pragma once
// The origin of a page's address, read by our own small parser so that every backend judges
// addresses the same way and a test can try any address without a display.
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

struct Origin {
  std::string scheme;       // lower case
  std::string host;         // lower case; an IPv6 literal keeps its brackets
  std::optional<int> port;  // absent when none is written or it is the scheme's default
  bool opaque = false;      // no scheme://host form (data:, about:, file:, unreadable)

  // "scheme://host[:port]", or "null" for an opaque origin, as browsers write origins.
  std::string text() const;
  bool operator==(const Origin&) const = default;
};

// The origin of `url`. A blob: address has the origin of the address inside it. Percent
// escapes in the path, query or fragment play no part; userinfo is dropped. The host is taken
// as written (lower-cased, trailing dot kept), so "localhost." is not "localhost".
Origin origin_of(std::string_view url);

}  // namespace corvane
