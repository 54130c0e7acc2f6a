/*
 * Looks up UI files in the table compiled into the executable and turns a stored entry back into
 * the original file's bytes. A caller resolves a request path to an asset first, then decodes that
 * asset.
 */
#include "desktop/config/embedded_assets.hpp"

#include <brotli/decode.h>

#include <string>

#include "desktop/config/app_config.hpp"

namespace perlune::assets {

namespace {
const Asset* find_exact(std::string_view path) {
  for (const Asset& asset : all()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}
}  // namespace

const Asset* resolve(std::string_view request_path) {
  std::string_view path = request_path;
  // Cuts at whichever of ? or # comes first, then drops every leading slash: "//tasks?x=1" becomes
  // "tasks", which matches no entry and ends at the entry document.
  if (auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (!path.empty()) {
    if (const Asset* hit = find_exact(path)) return hit;
  }
  return find_exact(config::kEntryDocument);
}

Result<std::vector<unsigned char>> decode(const Asset& asset) {
  if (asset.encoding == Encoding::Identity) {
    if (asset.bytes.size() != asset.size)
      return fail("the embedded " + std::string(asset.path) + " has the wrong size");
    return std::vector<unsigned char>(asset.bytes.begin(), asset.bytes.end());
  }
  // The buffer has exactly the recorded size, so a longer stream fails in the decoder.
  std::vector<unsigned char> out(asset.size);
  size_t size = out.size();
  // The recorded size must be exact: a stream that needs more room, or fills
  // less of it, is not the file that was embedded.
  if (BrotliDecoderDecompress(asset.bytes.size(), asset.bytes.data(), &size, out.data()) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != asset.size)
    return fail("the embedded " + std::string(asset.path) + " cannot be decompressed");
  return out;
}

}  // namespace perlune::assets
