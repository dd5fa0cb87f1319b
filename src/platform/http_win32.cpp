// HTTP on Windows through WinHTTP (Debian ships no MinGW build of libcurl): the same requests,
// bounds and failure descriptions as the libcurl version.
#include <windows.h>
// after windows.h
#include <winhttp.h>

#include <memory>

#include "platform/http.hpp"
#include "platform/registry.hpp"
#include "platform/text.hpp"

namespace corvane::platform {
namespace {

// Closes its WinHTTP handle when it goes out of scope, so each early return below releases the
// request, the connection and the session, in reverse order of creation.
struct InternetHandle {
  HINTERNET handle = nullptr;
  ~InternetHandle() {
    if (handle) WinHttpCloseHandle(handle);
  }
};

// WinHTTP takes wide strings; the UTF-16 code units are copied as they are, since wchar_t holds
// one unit on Windows.
std::wstring wide(std::string_view utf8) {
  const std::u16string units = utf8_to_utf16(utf8);
  return std::wstring(units.begin(), units.end());
}

// Maps a WinHTTP error code to the kinds the libcurl version uses; the system message comes from
// the code, and detail stays empty.
HttpError failure(DWORD code) {
  HttpError error;
  switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_CONNECTION_ERROR:
      error.kind = "Connection Failed";
      break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      error.kind = "Dns Failed";
      break;
    case ERROR_WINHTTP_REDIRECT_FAILED:
      error.kind = "Too Many Redirects";
      break;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      error.kind = "Bad Status";
      break;
    default:
      error.kind = "Network Error";
  }
  error.system = text::os_error(static_cast<int>(code));
  return error;
}

}  // namespace

std::expected<HttpResponse, HttpError> http_exchange(const HttpRequest& request) {
  const std::wstring url = wide(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // The host and path buffers are sized in characters; a URL part longer than its buffer makes the
  // crack fail, which is reported as Bad Url.
  wchar_t host[256] = L"", path[2048] = L"";
  parts.lpszHostName = host;
  parts.dwHostNameLength = 256;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 2048;
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) {
    HttpError error = failure(GetLastError());
    error.kind = "Bad Url";
    return std::unexpected(error);
  }

  // Never through a proxy: this is loopback traffic.
  InternetHandle session{WinHttpOpen(L"Corvane", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)};
  if (!session.handle) return std::unexpected(failure(GetLastError()));
  // WinHttpSetTimeouts takes resolve, connect, send and receive time-outs in that order: connect
  // bounds the first two and total the last two, and 0 means no limit.
  const int connect = static_cast<int>(request.connect_timeout.count());
  const int total =
      request.total_timeout.count() > 0 ? static_cast<int>(request.total_timeout.count()) : 0;
  WinHttpSetTimeouts(session.handle, connect, connect, total, total);
  InternetHandle connection{WinHttpConnect(session.handle, host, parts.nPort, 0)};
  if (!connection.handle) return std::unexpected(failure(GetLastError()));
  InternetHandle handle{WinHttpOpenRequest(connection.handle, wide(request.method).c_str(), path,
                                           nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, 0)};
  if (!handle.handle) return std::unexpected(failure(GetLastError()));
  // Set again on the request handle so the request itself carries the same bounds.
  WinHttpSetTimeouts(handle.handle, connect, connect, total, total);
  // Waiting for the answer's headers has a time-out of its own (not the receive time-out).
  if (total > 0) {
    DWORD response_timeout = static_cast<DWORD>(total);
    WinHttpSetOption(handle.handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_timeout,
                     sizeof response_timeout);
  }

  // Redirects are followed by http_request, which judges each target first.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(handle.handle, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  // Each header is sent as "name: value" plus CRLF in the request's order; the length passed is
  // counted in wide characters.
  std::wstring headers;
  for (const auto& [name, value] : request.headers)
    headers += wide(name) + L": " + wide(value) + L"\r\n";
  // A missing body is sent as zero bytes, and the same length is given both as the data length and
  // as the total length.
  const std::string body = request.body.value_or("");
  if (!WinHttpSendRequest(handle.handle,
                          headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          static_cast<DWORD>(headers.size()), const_cast<char*>(body.data()),
                          static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0) ||
      !WinHttpReceiveResponse(handle.handle, nullptr))
    return std::unexpected(failure(GetLastError()));

  HttpResponse response;
  DWORD status = 0, size = sizeof status;
  // The status is read as a number; if the query fails, it stays 0.
  WinHttpQueryHeaders(handle.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  response.status = static_cast<long>(status);
  response.final_url = request.url;
  // Only 3xx answers are asked for a Location: the first query learns its size in bytes, and the
  // second fills the buffer.
  if (response.status >= 300 && response.status < 400) {
    DWORD location_size = 0;
    WinHttpQueryHeaders(handle.handle, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                        WINHTTP_NO_OUTPUT_BUFFER, &location_size, WINHTTP_NO_HEADER_INDEX);
    std::wstring location(location_size / sizeof(wchar_t), L'\0');
    if (location_size > 0 &&
        WinHttpQueryHeaders(handle.handle, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                            location.data(), &location_size, WINHTTP_NO_HEADER_INDEX)) {
      // After a successful query, the size excludes the terminator, so the string is trimmed to
      // the characters actually returned.
      location.resize(location_size / sizeof(wchar_t));
      // WinHTTP gives the Location as the server sent it, so it is made absolute against the
      // request's address, as libcurl does in the other version.
      response.location = resolve_reference(
          request.url, utf16_to_utf8(std::u16string(location.begin(), location.end())));
    }
  }
  // As with libcurl, no body is read for redirects or error answers, or when keep_body is false.
  if (!request.keep_body || response.status >= 300) return response;

  for (;;) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(handle.handle, &available)) {
      HttpError error = failure(GetLastError());
      error.failure = HttpFailure::body_broken;
      return std::unexpected(error);
    }
    if (available == 0) break;
    // The cap is checked before reading and counts the bytes already held plus those now
    // available.
    if (response.body.size() + available > request.max_body) {
      HttpError error;
      error.failure = HttpFailure::body_too_big;
      return std::unexpected(error);
    }
    const size_t at = response.body.size();
    // The body grows by the bytes available and then shrinks back to what WinHttpReadData actually
    // delivered.
    response.body.resize(at + available);
    DWORD read = 0;
    if (!WinHttpReadData(handle.handle, response.body.data() + at, available, &read)) {
      HttpError error = failure(GetLastError());
      error.failure = HttpFailure::body_broken;
      return std::unexpected(error);
    }
    response.body.resize(at + read);
  }
  // WinHTTP ends the body quietly when the connection closes early; an answer shorter than it
  // announced is a broken transfer, not a complete one.
  DWORD announced = 0;
  DWORD announced_size = sizeof announced;
  // Only an answer that announces a Content-Length is checked: with 100 announced and 60 read, the
  // detail says 40 bytes remain, worded as libcurl words the same failure.
  if (WinHttpQueryHeaders(handle.handle, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &announced, &announced_size,
                          WINHTTP_NO_HEADER_INDEX) &&
      response.body.size() < announced) {
    HttpError error;
    error.failure = HttpFailure::body_broken;
    error.detail = "transfer closed with " + std::to_string(announced - response.body.size()) +
                   " bytes remaining to read";
    return std::unexpected(error);
  }
  return response;
}

}  // namespace corvane::platform
