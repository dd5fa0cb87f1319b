#pragma once
// The per-user key HKEY_CURRENT_USER\Software\Corvane, behind an interface: the real Windows
// registry, an always-empty store where there is no registry, and an in-memory store for tests.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

// Value type codes, as the Windows registry numbers them.
enum RegistryType : uint32_t {
  reg_none = 0,
  reg_sz = 1,
  reg_expand_sz = 2,
  reg_binary = 3,
  reg_dword = 4,
  reg_multi_sz = 7,
};

enum class QueryStatus { ok, more_data, failed };

struct QueryResult {
  QueryStatus status = QueryStatus::failed;
  uint32_t type = reg_none;
  size_t size = 0;  // bytes copied (ok) or bytes needed (more_data)
};

// An open key, closed when destroyed.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // Copies the value's data into `buffer`, in the manner of RegQueryValueExW.
  virtual QueryResult query(const std::string& name, std::span<std::byte> buffer) = 0;
};

class RegistryStore {
 public:
  virtual ~RegistryStore() = default;
  // Opens the key for reading; nothing when the key is missing or cannot be opened.
  virtual std::unique_ptr<RegistryKey> open_for_read() = 0;
  // Opens or creates the key and writes `value` as REG_SZ; false when either step fails.
  virtual bool write_string(const std::string& name, std::string_view value) = 0;
};

// Reads a string value with the grow-and-retry loop (2048 bytes first). Nothing when the value
// is missing, of a non-string type, or cannot be read.
std::optional<std::string> read_string_value(RegistryKey& key, const std::string& name);

// REG_SZ / REG_EXPAND_SZ / REG_MULTI_SZ data (UTF-16LE) to UTF-8: unpaired surrogates become
// U+FFFD, trailing NULs go, and the NULs between REG_MULTI_SZ strings become line feeds.
std::optional<std::string> decode_registry_string(uint32_t type, std::span<const std::byte> data);

// UTF-8 text to REG_SZ data: UTF-16LE followed by one NUL character.
std::vector<std::byte> encode_registry_string(std::string_view utf8);

// Where no registry exists: always empty, and every write fails (the configuration file is then
// the single source).
class EmptyRegistry final : public RegistryStore {
 public:
  std::unique_ptr<RegistryKey> open_for_read() override { return nullptr; }
  bool write_string(const std::string&, std::string_view) override { return false; }
};

// Raw typed values in memory, so the decoding rules run without Windows.
class MemoryRegistry final : public RegistryStore {
 public:
  struct RawValue {
    uint32_t type;
    std::vector<std::byte> data;
  };
  std::map<std::string, RawValue> values;
  bool key_exists = true;
  bool open_fails = false;
  bool write_fails = false;
  int queries = 0;  // how many RegQueryValueExW-style calls were made

  std::unique_ptr<RegistryKey> open_for_read() override;
  bool write_string(const std::string& name, std::string_view value) override;
  void set(const std::string& name, uint32_t type, std::vector<std::byte> data);
  void set_string(const std::string& name, std::string_view value, uint32_t type = reg_sz);
};

// The store of this platform: the Windows registry, or the empty store elsewhere.
RegistryStore& system_registry();

#ifdef _WIN32
class WindowsRegistry final : public RegistryStore {
 public:
  std::unique_ptr<RegistryKey> open_for_read() override;
  bool write_string(const std::string& name, std::string_view value) override;
};
#endif

// UTF-16 code units to UTF-8, unpaired surrogates as U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);
// UTF-8 to UTF-16 code units (ill-formed input as U+FFFD).
std::u16string utf8_to_utf16(std::string_view utf8);

}  // namespace corvane::platform
