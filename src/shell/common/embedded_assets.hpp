#pragma once
// Pages and images carried inside the executable, compressed with zlib at build time.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::assets {

struct EmbeddedAsset {
  const char* path;  // "/splash.html"
  const char* mime;
  const unsigned char* data;
  size_t compressed_size;  // 0: stored as they are
  size_t size;
};

extern const EmbeddedAsset embedded_assets[];
extern const size_t embedded_asset_count;
// The CSP source that admits the splash page's inline script, such as 'sha256-...'.
extern const char* const splash_script_hash;

struct Asset {
  std::string mime;
  std::string content;
};

// The decompressed asset at `path`, if the executable carries one.
std::optional<Asset> find_asset(std::string_view path);

}  // namespace corvane::assets
