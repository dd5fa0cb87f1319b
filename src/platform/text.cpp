/*
 * Provides UTF-8 and message-text helpers built around decode_one, a strict decoder. It rejects
 * overlong forms, surrogates and code points above U+10FFFF by narrowing the range allowed for the
 * second byte. is_valid_utf8 and lossy_utf8 walk their input with it, and lossy_utf8 copies each
 * well-formed sequence unchanged. quoted_path decodes the path's bytes the same way, escapes, and
 * re-encodes with append_utf8. fill and os_error build message text.
 */
#include "platform/text.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#endif

namespace corvane::text {
namespace {

// Decodes one UTF-8 sequence at `pos`; returns the code point and advances, or nullopt for an
// ill-formed sequence (then `pos` is advanced past the maximal invalid prefix, as WHATWG does).
std::optional<char32_t> decode_one(std::string_view s, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int length = 0;
  char32_t cp = 0;
  // These bounds apply to the second byte only: E0 needs A0 or above (no overlong forms), ED stops
  // at 9F (no surrogates), F0 starts at 90, and F4 stops at 8F (at most U+10FFFF). After the first
  // continuation byte they return to 80..BF.
  unsigned char lower = 0x80, upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    // C0, C1, F5 to FF and stray continuation bytes are each rejected as a single byte.
    ++pos;
    return std::nullopt;
  }
  size_t i = pos + 1;
  for (int k = 1; k < length; ++k, ++i) {
    if (i >= s.size()) {
      pos = i;
      return std::nullopt;
    }
    const unsigned char c = byte(i);
    // Example: for E2 82 28, the 28 fails the check, so pos stops on it and it is then decoded as
    // ASCII. E2 82 therefore counts as one ill-formed prefix.
    if (c < lower || c > upper) {
      pos = i;
      return std::nullopt;
    }
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (c & 0x3F);
  }
  pos = i;
  return cp;
}

bool printable(char32_t cp) {
  return !(cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF);
}

}  // namespace

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(pattern.size() + 32);
  auto arg = args.begin();
  size_t pos = 0;
  while (pos < pattern.size()) {
    const size_t hole = pattern.find("{}", pos);
    // Holes beyond the arguments are kept literally, and surplus arguments are ignored: fill("{}
    // of {}", {"3"}) gives "3 of {}". An argument containing "{}" is never filled, because the
    // search resumes after the hole.
    if (hole == std::string_view::npos || arg == args.end()) {
      out.append(pattern.substr(pos));
      break;
    }
    out.append(pattern.substr(pos, hole - pos));
    out.append(*arg++);
    pos = hole + 2;
  }
  return out;
}

std::string quoted_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();  // UTF-8 on Windows, the bytes as they are elsewhere
  const std::string raw(text.begin(), text.end());
  std::string out = "\"";
  size_t pos = 0;
  char buffer[16];
  while (pos < raw.size()) {
    const auto cp = decode_one(raw, pos);
    // An ill-formed sequence becomes U+FFFD, which is printable and re-encoded as UTF-8, so the
    // quoted result is well-formed UTF-8.
    const char32_t c = cp.value_or(0xFFFD);
    if (c == '\\' || c == '"') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (!printable(c)) {
      std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
      out.append(buffer);
    } else {
      append_utf8(out, c);
    }
  }
  out.push_back('"');
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;  // fast path for ASCII
      continue;
    }
    if (!decode_one(bytes, pos)) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  // Well-formed input is copied whole, without the per-sequence walk.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t start = pos;
    if (decode_one(bytes, pos)) {
      out.append(bytes.substr(start, pos - start));
    } else {
      // Each maximal invalid prefix gives one U+FFFD, so a sequence truncated at the end yields a
      // single replacement.
      out.append("\xEF\xBF\xBD");
    }
  }
  return out;
}

std::string os_error(int code) {
#ifdef _WIN32
  wchar_t* message = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text;
  if (length && message) {
    // The first call measures the UTF-8 size and the second converts. `length` excludes the
    // terminator, so `text` holds none.
    const int size = WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
    text.resize(static_cast<size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(length), text.data(), size, nullptr,
                        nullptr);
    LocalFree(message);
    // The system message ends in a line break, which is trimmed so that the number follows on the
    // same line.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
      text.pop_back();
  } else {
    text = "Unknown error";
  }
#else
  char buffer[256];
  const char* message = strerror_r(code, buffer, sizeof buffer);
  std::string text = message;
#endif
  return text + " (os error " + std::to_string(code) + ")";
}

bool starts_with_utf8_bom(std::string_view bytes) {
  return bytes.starts_with("\xEF\xBB\xBF");
}

}  // namespace corvane::text
