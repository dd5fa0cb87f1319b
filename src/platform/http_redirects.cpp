// Redirects, the same on every platform: followed one hop at a time, each target judged before
// anything is sent to it, so that a header such as the token never reaches another origin.
#include <string>

#include "platform/http.hpp"
#include "platform/origin.hpp"

namespace corvane::platform {
namespace {

bool has_scheme(std::string_view reference) {
  const size_t colon = reference.find(':');
  return colon != std::string_view::npos && colon > 0 && reference.find_first_of("/?#") > colon;
}

// "scheme://authority" of an absolute address.
std::string_view scheme_and_authority(std::string_view url) {
  const size_t authority = url.find("//");
  if (authority == std::string_view::npos) return url.substr(0, url.find(':') + 1);
  return url.substr(0, url.find_first_of("/?#", authority + 2));
}

// 304 is excluded, and a 3xx answer without a Location is returned as a plain answer.
bool is_redirect(const HttpResponse& response) {
  return response.status >= 300 && response.status < 400 && response.status != 304 &&
         !response.location.empty();
}

}  // namespace

// The cases run from most to least absolute: full address, network path, absolute path, query
// only, and finally a path relative to the base's folder.
std::string resolve_reference(std::string_view base, std::string_view reference) {
  if (has_scheme(reference)) return std::string(reference);
  if (reference.starts_with("//"))
    return std::string(base.substr(0, base.find(':') + 1)) + std::string(reference);
  if (reference.starts_with('/'))
    return std::string(scheme_and_authority(base)) + std::string(reference);
  const std::string_view without_fragment = base.substr(0, base.find('#'));
  if (reference.starts_with('?'))
    return std::string(without_fragment.substr(0, without_fragment.find('?'))) +
           std::string(reference);
  const std::string_view path = without_fragment.substr(0, without_fragment.find('?'));
  const size_t root = scheme_and_authority(path).size();
  const size_t last_slash = path.rfind('/');
  const std::string folder = last_slash == std::string_view::npos || last_slash < root
                                 ? std::string(path) + "/"
                                 : std::string(path.substr(0, last_slash + 1));
  return folder + std::string(reference);
}

std::expected<HttpResponse, HttpError> http_request(const HttpRequest& request) {
  // Each hop resends the request's method, headers and body; only the address changes.
  HttpRequest hop = request;
  const Origin allowed = origin_of(request.redirect_origin);
  for (long followed = 0;; ++followed) {
    auto response = http_exchange(hop);
    // With max_redirects 0, a redirect answer is handed back as it came, with its status and
    // location.
    if (!response || !is_redirect(*response) || request.max_redirects == 0) {
      if (response) response->redirects = followed;
      return response;
    }
    // With max_redirects 2, two redirects are followed and the third redirect answer in a row
    // fails here.
    if (followed == request.max_redirects)
      return std::unexpected(HttpError{
          HttpFailure::transport, "Too Many Redirects",
          "Maximum (" + std::to_string(request.max_redirects) + ") redirects followed", ""});
    // When an origin is named, a target is refused unless its origin equals that origin exactly;
    // an opaque allowed origin refuses every redirect.
    if (!request.redirect_origin.empty() &&
        (allowed.opaque || origin_of(response->location) != allowed))
      return std::unexpected(HttpError{HttpFailure::transport, "Redirect Refused",
                                       "the answer redirected to " + response->location +
                                           ", outside " + request.redirect_origin +
                                           "; nothing was sent there",
                                       ""});
    hop.url = response->location;
  }
}

}  // namespace corvane::platform
