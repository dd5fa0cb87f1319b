#pragma once
// Blocking HTTP requests to the analysis server on loopback, through libcurl.
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::platform {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::optional<std::string> body;
  std::chrono::milliseconds connect_timeout{30000};
  std::chrono::milliseconds total_timeout{0};  // 0: no bound beyond the connect time-out
  long max_redirects = 0;                      // 0: redirects are not followed
  // When set ("http://127.0.0.1:8001"), a redirect is followed only within this origin; one
  // that leads elsewhere fails, and nothing of the request goes there.
  std::string redirect_origin;
  size_t max_body = 10 * 1024 * 1024;
  bool keep_body = true;  // false: the body is read and dropped
};

struct HttpResponse {
  long status = 0;
  std::string body;       // only for statuses below 400
  std::string final_url;  // after redirects
  long redirects = 0;
  std::string location;  // a redirect's target, absolute; empty for other answers
};

enum class HttpFailure {
  transport,     // no complete answer: refused, timed out, malformed, broken
  body_too_big,  // the body passed max_body
  body_broken,   // the connection was lost while the body was read
};

struct HttpError {
  HttpFailure failure = HttpFailure::transport;
  std::string kind;    // "Connection Failed", "Network Error", "Bad Status", ...
  std::string detail;  // libcurl's account of it
  std::string system;  // the underlying system message, when there is one
};

// The request, with its redirects followed as the request allows.
std::expected<HttpResponse, HttpError> http_request(const HttpRequest& request);

// One exchange with the server named by the request's address; a redirect is answered, not
// followed (the platform's HTTP client: libcurl, or WinHTTP).
std::expected<HttpResponse, HttpError> http_exchange(const HttpRequest& request);

// `reference` (a redirect's Location) read against the address it came from.
std::string resolve_reference(std::string_view base, std::string_view reference);

}  // namespace corvane::platform
