/*
 * Finds an embedded file by its exact path and unpacks its Brotli data into a string of the
 * recorded size.
 */
#include "platform/page_assets.hpp"

#include <brotli/decode.h>

namespace platform {

const PageAsset* find_page_asset(std::string_view path) {
  for (std::size_t i = 0; i < kPageAssetCount; ++i)
    if (path == kPageAssets[i].path) return &kPageAssets[i];
  return nullptr;
}

common::Result<std::string> decompress_asset(const PageAsset& asset) {
  std::string out(asset.size, '\0');
  // Goes in as the room available and comes back as the bytes written, so a stream that decodes to
  // fewer bytes than recorded also fails below.
  std::size_t size = out.size();
  const auto status = BrotliDecoderDecompress(asset.compressed_size,
                                              reinterpret_cast<const uint8_t*>(asset.compressed),
                                              &size, reinterpret_cast<uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size)
    return common::fail(std::string("embedded file ") + asset.path + " is damaged");
  return out;
}

}  // namespace platform
