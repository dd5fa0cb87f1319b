#pragma once
// What the shell answers for an address of its own scheme: the embedded page, its type and the
// content security policy, with a nonce made fresh for every response.
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/common/embedded_assets.hpp"

namespace corvane::shell {

struct EmbeddedResponse {
  int status = 200;          // 200, or 404 / 500 with the reason as the body
  std::string content_type;  // "text/html; charset=utf-8"
  std::string body;
  std::string content_security_policy;  // empty when no page is served
};

using AssetLookup = std::function<std::optional<assets::Asset>(std::string_view path)>;
using RandomSource = std::function<std::expected<void, std::string>(std::span<unsigned char>)>;

// The policy of every embedded page: `script_hash` admits the splash page's inline script and
// `nonce` its style element.
std::string content_security_policy(std::string_view script_hash, std::string_view nonce);

// `bytes` random bytes as lower-case hexadecimal.
std::expected<std::string, std::string> random_hex(size_t bytes, const RandomSource& random);

// The response for `url` ("corvane://localhost/splash.html"; no path, or "/", means
// "/index.html").
// Pages only, and only under the shell's own host: the window icon and other images carried in
// the executable are not served, nor is anything at corvane://elsewhere/. Without a random
// source there is no nonce, and then no page.
EmbeddedResponse serve_embedded_page(std::string_view url, const AssetLookup& find,
                                     std::string_view script_hash, const RandomSource& random);

// A bridge script with the window's secret, the transport ("webkit", "webview2"), the product
// name and version written in.
std::string bridge_script(std::string_view script_template, std::string_view key,
                          std::string_view transport);

}  // namespace corvane::shell
