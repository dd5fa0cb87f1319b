/*
 * Reads and writes UTF-16LE string values of one per-user registry key through the
 * `RegistryStore`/`RegistryKey` interfaces, with a Windows implementation, an in-memory one for
 * tests and a chosen store per platform. A caller opens a key with `open_for_read`, then
 * `read_string_value` queries it in a grow-and-retry loop and hands the raw bytes to
 * `decode_registry_string`, which turns them into UTF-8. Writes go the other way through
 * `encode_registry_string`. The UTF-8/UTF-16 converters here back both directions.
 */
#include "platform/registry.hpp"

#include <algorithm>
#include <cstring>

#include "platform/text.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace corvane::platform {
namespace {

// Most values fit in the first buffer, so one query is usually enough.
constexpr size_t initial_read_size = 2048;

// Mimics RegQueryValueExW over `MemoryRegistry::values`. It holds a reference, so the key must not
// outlive the store that made it.
class MemoryKey final : public RegistryKey {
 public:
  explicit MemoryKey(MemoryRegistry& store) : store_(store) {}
  QueryResult query(const std::string& name, std::span<std::byte> buffer) override {
    // Counted before the lookup, so failed lookups and too-small buffers also count; tests can see
    // the retry loop's second call.
    ++store_.queries;
    const auto found = store_.values.find(name);
    // A missing name returns the default result, whose status is `failed`.
    if (found == store_.values.end()) return {};
    const auto& value = found->second;
    if (buffer.size() < value.data.size())
      return {QueryStatus::more_data, value.type, value.data.size()};
    std::copy(value.data.begin(), value.data.end(), buffer.begin());
    return {QueryStatus::ok, value.type, value.data.size()};
  }

 private:
  MemoryRegistry& store_;
};

}  // namespace

std::string utf16_to_utf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    // A high surrogate followed by a low one forms one code point; for D83D DE00 this gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      text::append_utf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      // Skips the low surrogate already consumed.
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      text::append_utf8(out, 0xFFFD);
    } else {
      text::append_utf8(out, unit);
    }
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view utf8) {
  // The decoder below reads continuation bytes without checking them, so it depends on `clean`
  // being well-formed UTF-8.
  const std::string clean = text::lossy_utf8(utf8);
  std::u16string out;
  out.reserve(clean.size());
  for (size_t i = 0; i < clean.size();) {
    const auto lead = static_cast<unsigned char>(clean[i]);
    char32_t cp;
    int length;
    if (lead < 0x80) {
      // The lead byte decides the sequence length, and its low bits start the code point; for C3
      // A9 this is 0x03, then (0x03 << 6) | 0x29 = 0xE9.
      cp = lead, length = 1;
    } else if (lead < 0xE0) {
      cp = lead & 0x1F, length = 2;
    } else if (lead < 0xF0) {
      cp = lead & 0x0F, length = 3;
    } else {
      cp = lead & 0x07, length = 4;
    }
    for (int k = 1; k < length; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(clean[i + k]) & 0x3F);
    i += static_cast<size_t>(length);
    // Code points above the BMP become a pair; 0x1F600 - 0x10000 = 0xF600 gives D800 + 0x3D = D83D
    // and DC00 + 0x200 = DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::optional<std::string> decode_registry_string(uint32_t type, std::span<const std::byte> data) {
  if (type != reg_sz && type != reg_expand_sz && type != reg_multi_sz) return std::nullopt;
  // Bytes are read little-endian in pairs, and an odd trailing byte is dropped.
  std::u16string units(data.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(std::to_integer<unsigned>(data[2 * i]) |
                                     (std::to_integer<unsigned>(data[2 * i + 1]) << 8));
  }
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  // Interior NULs separate REG_MULTI_SZ strings; "a\0b\0\0" becomes "a\nb" once the trailing NULs
  // are removed.
  if (type == reg_multi_sz) std::replace(units.begin(), units.end(), u'\0', u'\n');
  return utf16_to_utf8(units);
}

std::vector<std::byte> encode_registry_string(std::string_view utf8) {
  const std::u16string units = utf8_to_utf16(utf8);
  std::vector<std::byte> data;
  // Two bytes per unit plus the two-byte terminator; "é" encodes as E9 00 00 00.
  data.reserve(units.size() * 2 + 2);
  for (const char16_t unit : units) {
    data.push_back(static_cast<std::byte>(unit & 0xFF));
    data.push_back(static_cast<std::byte>(unit >> 8));
  }
  data.push_back(std::byte{0});
  data.push_back(std::byte{0});
  return data;
}

std::optional<std::string> read_string_value(RegistryKey& key, const std::string& name) {
  std::vector<std::byte> buffer(initial_read_size);
  for (;;) {
    const QueryResult result = key.query(name, buffer);
    switch (result.status) {
      case QueryStatus::failed:
        return std::nullopt;
      case QueryStatus::more_data:
        // Grows to at least the reported size and at least double; a 5000-byte value goes 2048 →
        // max(5000, 4096) = 5000 and succeeds on the second query.
        buffer.resize(std::max(result.size, buffer.size() * 2));
        continue;
      case QueryStatus::ok:
        // Only the `result.size` bytes the query wrote are decoded, not the whole buffer. A value
        // of a non-string type yields nothing here.
        return decode_registry_string(result.type,
                                      std::span<const std::byte>(buffer.data(), result.size));
    }
  }
}

std::unique_ptr<RegistryKey> MemoryRegistry::open_for_read() {
  // Returns no key when `open_fails` or `key_exists` is cleared, matching a missing or unopenable
  // key.
  if (open_fails || !key_exists) return nullptr;
  return std::make_unique<MemoryKey>(*this);
}

bool MemoryRegistry::write_string(const std::string& name, std::string_view value) {
  if (write_fails) return false;
  // A successful write creates the key, as RegCreateKeyExW would.
  key_exists = true;
  values[name] = {reg_sz, encode_registry_string(value)};
  return true;
}

// `set` and `set_string` ignore `write_fails` and `key_exists`, so tests can seed any raw type or
// layout.
void MemoryRegistry::set(const std::string& name, uint32_t type, std::vector<std::byte> data) {
  values[name] = {type, std::move(data)};
}

void MemoryRegistry::set_string(const std::string& name, std::string_view value, uint32_t type) {
  values[name] = {type, encode_registry_string(value)};
}

#ifdef _WIN32
namespace {

constexpr const wchar_t* corvane_key = L"Software\\Corvane";

// wchar_t is 16 bits on Windows, so UTF-16 units copy straight across.
std::wstring wide(std::string_view utf8) {
  const std::u16string units = utf8_to_utf16(utf8);
  return std::wstring(units.begin(), units.end());
}

class WindowsKey final : public RegistryKey {
 public:
  explicit WindowsKey(HKEY key) : key_(key) {}
  // The key closes with its owner, so a query is only valid while the `unique_ptr` lives.
  ~WindowsKey() override { RegCloseKey(key_); }
  QueryResult query(const std::string& name, std::span<std::byte> buffer) override {
    DWORD type = 0;
    // `size` goes in as the buffer's capacity. It comes back as bytes written, or as bytes needed
    // when the result is ERROR_MORE_DATA.
    DWORD size = static_cast<DWORD>(buffer.size());
    const LSTATUS status = RegQueryValueExW(key_, wide(name).c_str(), nullptr, &type,
                                            reinterpret_cast<LPBYTE>(buffer.data()), &size);
    if (status == ERROR_MORE_DATA) return {QueryStatus::more_data, type, size};
    if (status != ERROR_SUCCESS) return {};
    return {QueryStatus::ok, type, size};
  }

 private:
  HKEY key_;
};

}  // namespace

std::unique_ptr<RegistryKey> WindowsRegistry::open_for_read() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, corvane_key, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return nullptr;
  return std::make_unique<WindowsKey>(key);
}

bool WindowsRegistry::write_string(const std::string& name, std::string_view value) {
  HKEY key = nullptr;
  // Opens or creates the key on each write and closes it before returning, so no handle is kept
  // between writes.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, corvane_key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const std::vector<std::byte> data = encode_registry_string(value);
  const LSTATUS status =
      RegSetValueExW(key, wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.data()),
                     static_cast<DWORD>(data.size()));
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

RegistryStore& system_registry() {
  // A function-local static is built on first use and shared by every caller.
  static WindowsRegistry registry;
  return registry;
}
#else
RegistryStore& system_registry() {
  static EmptyRegistry registry;
  return registry;
}
#endif

}  // namespace corvane::platform
