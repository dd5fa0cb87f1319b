/*
 * Reduces an address to its scheme, host and port, taking apart only the scheme and the authority.
 * Anything without a readable scheme or a //host authority becomes the opaque origin, whose text
 * is "null". A blob: address is read again from the address inside it.
 */
#include "platform/origin.hpp"

#include <algorithm>
#include <charconv>

namespace corvane {
namespace {

constexpr char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::optional<int> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

Origin opaque() {
  return Origin{{}, {}, std::nullopt, true};
}

}  // namespace

std::string Origin::text() const {
  if (opaque) return "null";
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

Origin origin_of(std::string_view url) {
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then ":".
  const size_t colon = url.find(':');
  // The colon must come after at least one letter, so "1http:" and ":x" are opaque.
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) return opaque();
  for (const char c : url.substr(0, colon))
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return opaque();
  const std::string scheme = lowered(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);

  if (scheme == "blob") {
    const Origin inner = origin_of(rest);
    return inner.scheme == "http" || inner.scheme == "https" || inner.scheme == "corvane"
               ? inner
               : opaque();
  }
  // Files and addresses without an authority have no origin another page can share.
  if (scheme == "file" || !rest.starts_with("//")) return opaque();
  rest.remove_prefix(2);

  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);

  std::string_view host = authority;
  std::string_view port_text;
  // A bracketed IPv6 literal may hold colons, so the port is looked for only after ']'.
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return opaque();
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return opaque();
      port_text = after.substr(1);
    }
  } else if (const size_t port_colon = authority.find(':'); port_colon != std::string_view::npos) {
    host = authority.substr(0, port_colon);
    port_text = authority.substr(port_colon + 1);
  }
  if (host.empty()) return opaque();

  Origin origin{scheme, lowered(host), std::nullopt, false};
  if (!port_text.empty()) {
    int port = 0;
    const auto [end, error] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (error != std::errc() || end != port_text.data() + port_text.size() || port < 0 ||
        port > 65535 || port_text[0] == '+' || port_text[0] == '-')
      return opaque();
    if (port != default_port(scheme)) origin.port = port;
  }
  return origin;
}

}  // namespace corvane
