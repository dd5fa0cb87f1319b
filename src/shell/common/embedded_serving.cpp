/*
 * Answers the shell's own scheme. The origin is checked first, the URL path is mapped to an
 * embedded page, and a fresh nonce is written into the page's style placeholder and named in the
 * content security policy sent with it. bridge_script fills a script template with the window's
 * secret and transport, using the same replacement as the nonce.
 */
#include "shell/common/embedded_serving.hpp"

#include <algorithm>
#include <vector>

#include "backend/server_address.hpp"
#include "platform/origin.hpp"
#include "shell/common/admission.hpp"

namespace corvane::shell {
namespace {

constexpr std::string_view style_nonce_placeholder = "{{CSP_NONCE}}";

// The search resumes after the inserted text, so a replacement containing `from` is not replaced
// again. For example, "a{{X}}b{{X}}" with "N" becomes "aNbN".
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

EmbeddedResponse failure(int status, std::string reason) {
  return EmbeddedResponse{status, "text/plain; charset=utf-8", std::move(reason), {}};
}

}  // namespace

std::string content_security_policy(std::string_view script_hash, std::string_view nonce) {
  const std::string server(server_address::page_origin);
  // Besides 'self', the policy admits the server's page origin for images and connections, and a
  // websocket on localhost at the server's port.
  return "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval' " +
         std::string(script_hash) + "; style-src 'self' 'unsafe-inline' 'nonce-" +
         std::string(nonce) + "'; img-src 'self' data: blob: " + server + "; connect-src 'self' " +
         server + " ws://localhost:" + std::to_string(server_address::port) +
         "; font-src 'self' data:";
}

std::expected<std::string, std::string> random_hex(size_t bytes, const RandomSource& random) {
  static constexpr char digits[] = "0123456789abcdef";
  std::vector<unsigned char> raw(bytes);
  // A failing random source fails the call, so a nonce is never made from unfilled bytes.
  if (auto filled = random(raw); !filled) return std::unexpected(filled.error());
  std::string out;
  out.reserve(bytes * 2);
  for (const unsigned char byte : raw) {
    // Each byte gives two digits, high nibble first: 0x3A becomes "3a".
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0x0F]);
  }
  return out;
}

EmbeddedResponse serve_embedded_page(std::string_view url, const AssetLookup& find,
                                     std::string_view script_hash, const RandomSource& random) {
  if (origin_of(url).text() != embedded_origin)
    return failure(404, "no embedded page at " + std::string(url));
  // The path: after "scheme://host", up to a query or fragment.
  std::string_view path = url.substr(url.find("//") + 2);
  path = path.substr(std::min(path.find('/'), path.size()));
  path = path.substr(0, path.find_first_of("?#"));
  const std::string_view page =
      path.empty() || path == "/" ? std::string_view("/index.html") : path;
  // Paths ending in ".rgba" are never served, whatever the lookup holds.
  auto asset = page.ends_with(".rgba") ? std::nullopt : find(page);
  if (!asset) return failure(404, "no embedded page at " + std::string(path));
  // A fresh nonce for every response admits the page's own style element and nothing else.
  auto nonce = random_hex(16, random);
  // Without a nonce the page is refused with status 500 rather than served.
  if (!nonce) return failure(500, "no nonce for " + std::string(page) + ": " + nonce.error());
  replace_all(asset->content, style_nonce_placeholder, *nonce);
  return EmbeddedResponse{200, asset->mime + "; charset=utf-8", std::move(asset->content),
                          content_security_policy(script_hash, *nonce)};
}

std::string bridge_script(std::string_view script_template, std::string_view key,
                          std::string_view transport) {
  std::string script(script_template);
  // Every occurrence of each placeholder is replaced. The name is always "Corvane" and the version
  // is the build's CORVANE_VERSION.
  replace_all(script, "@KEY@", key);
  replace_all(script, "@TRANSPORT@", transport);
  replace_all(script, "@NAME@", "Corvane");
  replace_all(script, "@VERSION@", CORVANE_VERSION);
  return script;
}

}  // namespace corvane::shell
