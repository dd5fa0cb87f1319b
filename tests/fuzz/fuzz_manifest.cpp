// backend.manifest.json as the integrity check reads it: a digest or one error text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backend/integrity.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto digest =
      corvane::read_manifest_digest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!digest && !digest.error().starts_with("[Integrity] ")) std::abort();
  return 0;
}
