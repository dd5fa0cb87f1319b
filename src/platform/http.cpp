/*
 * Performs one blocking HTTP exchange through libcurl's easy interface and leaves redirects
 * unfollowed. http_exchange creates a fresh handle for each call and turns the request into
 * headers and options. It hands on_body a Transfer through the write callback, and on_body keeps
 * or drops each chunk and enforces the size cap. After the transfer, the status, the redirect
 * target and any libcurl code are read back, and failure_kind plus the Transfer's too_big flag
 * decide how a failure is reported. curl_global_init runs once per process, before the first
 * handle is made.
 */
#include "platform/http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "platform/text.hpp"

namespace corvane::platform {
namespace {

// State shared by http_exchange and on_body for one transfer; it lives on http_exchange's stack,
// so it outlives every callback made during curl_easy_perform.
struct Transfer {
  CURL* handle;
  const HttpRequest* request;
  std::string body;
  bool too_big = false;
};

// libcurl's write callback; returning anything but the chunk's full size makes libcurl stop the
// transfer with a write error.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  long status = 0;
  // The status is asked for on each chunk; the headers, and so the status, have arrived before any
  // body bytes do.
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  // An error answer's body is never read; a redirect's body is not ours either.
  if (!transfer.request->keep_body || status >= 300) return bytes;
  // The cap counts the whole body: with max_body 10 and 8 bytes kept, a 3-byte chunk fails while a
  // 2-byte chunk fits exactly.
  if (transfer.body.size() + bytes > transfer.request->max_body) {
    transfer.too_big = true;
    return 0;  // aborts the transfer
  }
  transfer.body.append(data, bytes);
  return bytes;
}

// Maps libcurl codes to the kinds shown to the user; any other code, including the write error
// from an exceeded cap, becomes Network Error.
std::string failure_kind(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      return "Connection Failed";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "Dns Failed";
    case CURLE_TOO_MANY_REDIRECTS:
      return "Too Many Redirects";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "Bad Status";
    case CURLE_URL_MALFORMAT:
      return "Bad Url";
    default:
      return "Network Error";
  }
}

// call_once keeps the global init to a single run even when several threads start requests at the
// same time.
void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::expected<HttpResponse, HttpError> http_exchange(const HttpRequest& request) {
  init_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle)
    return std::unexpected(
        HttpError{HttpFailure::transport, "Network Error", "cannot create an HTTP client", ""});
  CURL* curl = handle.get();

  Transfer transfer{curl, &request, {}, false};
  // libcurl writes its fuller message here on failure; starting empty lets the error step tell
  // whether it was filled.
  char error_buffer[CURL_ERROR_SIZE] = "";
  struct curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers)
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  // libcurl adds "Expect: 100-continue" to some POSTs, and a form content type to an empty
  // POST; the server should see only the headers we name.
  if (request.body) headers = curl_slist_append(headers, "Expect:");
  if (!request.body && request.method == "POST")
    headers = curl_slist_append(headers, "Content-Type:");
  // The list must stay alive until curl_easy_perform returns, because CURLOPT_HTTPHEADER keeps the
  // pointer rather than a copy.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers,
                                                                          &curl_slist_free_all);

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // CUSTOMREQUEST sends the method name verbatim, so any method string works; for GET, libcurl is
  // also set back to a plain GET.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "GET") curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  if (request.body) {
    // POSTFIELDS keeps only the pointer, so the body must stay unchanged until the transfer ends;
    // the explicit size lets the body hold zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body->size()));
  } else if (request.method == "POST") {
    // A POST without a body is sent with an explicit empty one of length zero.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  // NOSIGNAL stops libcurl from using signals for its time-outs, which matters in a process with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Loopback traffic must never be handed to a proxy named in the user's environment.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request.connect_timeout.count()));
  // A zero total time-out leaves CURLOPT_TIMEOUT_MS unset, so only the connect phase is bounded.
  if (request.total_timeout.count() > 0)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  // Redirects are followed by http_request, which judges each target first.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);

  const CURLcode code = curl_easy_perform(curl);

  HttpResponse response;
  response.final_url = request.url;
  // The status is read even when the transfer failed, because the failure classification below
  // depends on it.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  // With FOLLOWLOCATION off, libcurl still reports the absolute address a redirect points to, and
  // that is what http_request follows.
  if (char* location = nullptr;
      curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
    response.location = location;

  if (code != CURLE_OK) {
    HttpError error;
    error.kind = failure_kind(code);
    error.detail = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
    long os_errno = 0;
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
    if (os_errno != 0) error.system = text::os_error(static_cast<int>(os_errno));
    // too_big is checked first, since the abort it caused surfaces as an ordinary libcurl failure.
    if (transfer.too_big) {
      error.failure = HttpFailure::body_too_big;
    } else if (response.status > 0 && response.status < 400 &&
               (code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR)) {
      error.failure = HttpFailure::body_broken;
    }
    return std::unexpected(error);
  }
  // The body is empty for statuses of 300 and above and when keep_body is false, because on_body
  // kept nothing in those cases.
  response.body = std::move(transfer.body);
  return response;
}

}  // namespace corvane::platform
