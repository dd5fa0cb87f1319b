/*
 * Finds an asset carried in the executable by exact path through a linear scan of the table. The
 * content is returned as stored, or inflated with zlib when it was compressed.
 */
#include "shell/common/embedded_assets.hpp"

#ifndef CORVANE_EMBED_STORED
#include <zlib.h>
#endif

namespace corvane::assets {

std::optional<Asset> find_asset(std::string_view path) {
  for (size_t i = 0; i < embedded_asset_count; ++i) {
    const EmbeddedAsset& asset = embedded_assets[i];
    // The first exact, case-sensitive match decides, because every branch below returns.
    if (path != asset.path) continue;
    // Stored as they are (a build without zlib).
    if (asset.compressed_size == 0)
      return Asset{asset.mime, std::string(reinterpret_cast<const char*>(asset.data), asset.size)};
#ifdef CORVANE_EMBED_STORED
    // Without zlib a compressed entry cannot be inflated, so it is reported as absent.
    return std::nullopt;
#else
    std::string content(asset.size, '\0');
    uLongf size = asset.size;
    // A zlib failure, or a length other than the recorded size, yields no asset rather than
    // partial content.
    if (uncompress(reinterpret_cast<Bytef*>(content.data()), &size, asset.data,
                   asset.compressed_size) != Z_OK ||
        size != asset.size)
      return std::nullopt;
    return Asset{asset.mime, std::move(content)};
#endif
  }
  return std::nullopt;
}

}  // namespace corvane::assets
