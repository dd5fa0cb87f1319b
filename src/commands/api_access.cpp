/*
 * Sends the local administration requests to the analysis server with the security token in a
 * header, and turns each answer into JSON or an error text. call_server builds the request,
 * refuses to send when another program holds the server's port, and maps request failures to text.
 * read_server_answer judges the status and parses the body, and boolean_answer reduces the write
 * endpoints' answers to one boolean member. The exported functions only choose method, path and
 * body.
 */
#include "commands/api_access.hpp"

#include "backend/startup.hpp"
#include "platform/http.hpp"
#include "platform/json_text.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

namespace corvane {
namespace {

constexpr const char* token_header = "X-Corvane-Token";
constexpr long max_redirects = 5;

// Joins the URL, the failure kind and whichever of detail and system text are non-empty with ": ".
// For example, a failure with only a kind gives "url: kind".
std::string transport_failure_text(const std::string& url, const platform::HttpError& error) {
  std::string out = url + ": " + error.kind;
  if (!error.detail.empty()) out += ": " + error.detail;
  if (!error.system.empty()) out += ": " + error.system;
  return out;
}

// Sends one request with the token and returns the answer parsed as JSON.
std::expected<Json, std::string> call_server(const CommandContext& context, const char* method,
                                             const std::string& path, const Json* body) {
  platform::HttpRequest request;
  request.method = method;
  request.url = context.api_base_url + path;
  request.headers.emplace_back(token_header, context.security_token);
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = body->dump();
  }
  request.connect_timeout = context.api_connect_timeout;
  request.total_timeout = context.api_total_timeout;
  request.max_redirects = max_redirects;
  // The token goes to the server's own origin and nowhere else, redirects included.
  request.redirect_origin = context.api_base_url;

  // The port check runs before anything is sent. The child is read under the slot's lock, so
  // stop_backend cannot take it out mid-check, and without a slot nullptr is passed. Only
  // PortHolder::other blocks the call; when nobody is listening, the request itself goes ahead.
  if (context.verify_server_identity) {
    const int port = port_of(context.api_base_url);
    auto holder = platform::PortHolder::nobody;
    if (context.backend) {
      std::lock_guard guard(context.backend->lock);
      holder =
          platform::port_holder(port, context.backend->child ? &*context.backend->child : nullptr);
    } else {
      holder = platform::port_holder(port, nullptr);
    }
    if (holder == platform::PortHolder::other)
      return std::unexpected(
          request.url + ": Untrusted Server: the program on port " + std::to_string(port) +
          " is not the analysis server started by Corvane; the token was not sent");
  }

  const auto response = platform::http_request(request);
  if (!response) {
    // Each failure kind has its own text: a fixed message for an oversized body, the system text
    // (or the detail when that is empty) for a broken body, and the URL-prefixed text for a
    // transport failure.
    switch (response.error().failure) {
      case platform::HttpFailure::body_too_big:
        return std::unexpected(std::string("response too big for into_string"));
      case platform::HttpFailure::body_broken:
        return std::unexpected(response.error().system.empty() ? response.error().detail
                                                               : response.error().system);
      case platform::HttpFailure::transport:
        return std::unexpected(transport_failure_text(request.url, response.error()));
    }
  }
  return read_server_answer(*response, request.url);
}

// An error passes through unchanged, and a success is replaced by just the named boolean. For
// example, {"authorized": true, "x": 1} becomes true, and an answer lacking the member becomes
// false.
std::expected<Json, std::string> boolean_answer(std::expected<Json, std::string> answer,
                                                const char* name) {
  if (!answer) return answer;
  return boolean_member(*answer, name);
}

}  // namespace

std::expected<Json, std::string> read_server_answer(const platform::HttpResponse& response,
                                                    const std::string& request_url) {
  // Any status from 400 up is an error naming the final URL after redirects; the requested URL is
  // appended only when redirects happened. Statuses below 400 go on to parsing.
  if (response.status >= 400) {
    std::string failure =
        text::fill("{}: status code {}", {response.final_url, std::to_string(response.status)});
    if (response.redirects > 0) failure += " (redirected from " + request_url + ")";
    return std::unexpected(failure);
  }
  // The body goes through text::lossy_utf8 before JSON parsing, and a parse failure becomes the
  // error text.
  return json_text::parse(text::lossy_utf8(response.body));
}

// Non-objects, a missing member and a member of another type (the string "true", for instance) all
// give false.
Json boolean_member(const Json& answer, const char* name) {
  if (answer.is_object()) {
    const auto member = answer.find(name);
    if (member != answer.end() && member->is_boolean()) return *member;
  }
  return false;
}

// Works byte by byte, so each byte of a multibyte UTF-8 character is escaped on its own. For
// example, "a/b" gives "a%2Fb", "é" gives "%C3%A9", and '.' and '~' are escaped too.
std::string percent_encode_segment(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '_') {
      out.push_back(c);
    } else {
      out.push_back('%');
      // High nibble, then low nibble, in uppercase hex: byte 0x2F gives '2' then 'F'.
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 0x0F]);
    }
  }
  return out;
}

std::expected<Json, std::string> get_pending_authorizations(const CommandContext& context) {
  return call_server(context, "GET", "/api/local/pending-authorizations", nullptr);
}

// The result is the server's authorized member, not an echo of the flag sent.
std::expected<Json, std::string> resolve_authorization(const CommandContext& context,
                                                       const std::string& client_id,
                                                       bool authorized, bool remember) {
  Json body;
  body["client_id"] = client_id;
  body["authorized"] = authorized;
  body["remember"] = remember;
  return boolean_answer(call_server(context, "POST", "/api/local/authorize-client", &body),
                        "authorized");
}

std::expected<Json, std::string> get_api_access_config(const CommandContext& context) {
  return call_server(context, "GET", "/api/local/api-access-config", nullptr);
}

std::expected<Json, std::string> set_api_access_mode(const CommandContext& context,
                                                     const std::string& mode) {
  Json body;
  body["mode"] = mode;
  return boolean_answer(call_server(context, "POST", "/api/local/api-access-config", &body),
                        "success");
}

// The id is percent-encoded, so a slash or '?' in it cannot add path segments or a query.
std::expected<Json, std::string> revoke_api_client(const CommandContext& context,
                                                   const std::string& client_id) {
  return boolean_answer(
      call_server(context, "DELETE",
                  "/api/local/authorized-client/" + percent_encode_segment(client_id), nullptr),
      "success");
}

}  // namespace corvane
