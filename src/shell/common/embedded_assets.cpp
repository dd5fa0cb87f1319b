#include "shell/common/embedded_assets.hpp"

#include <zlib.h>

namespace corvane::assets {

std::optional<Asset> find_asset(std::string_view path) {
  for (size_t i = 0; i < embedded_asset_count; ++i) {
    const EmbeddedAsset& asset = embedded_assets[i];
    if (path != asset.path) continue;
    std::string content(asset.size, '\0');
    uLongf size = asset.size;
    if (uncompress(reinterpret_cast<Bytef*>(content.data()), &size, asset.data,
                   asset.compressed_size) != Z_OK ||
        size != asset.size)
      return std::nullopt;
    return Asset{asset.mime, std::move(content)};
  }
  return std::nullopt;
}

}  // namespace corvane::assets
