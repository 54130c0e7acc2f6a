#pragma once
// The UI build compiled into the executable.
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace perlune::assets {

// How an asset's bytes are stored. Text is kept brotli-compressed to keep the
// executable small; fonts and images are stored as they are.
enum class Encoding { Identity, Brotli };

struct Asset {
  std::string_view path;  // without leading slash, e.g. "index.html"
  std::string_view mime_type;
  std::span<const unsigned char> bytes;  // as stored
  Encoding encoding = Encoding::Identity;
  std::size_t size = 0;  // of the file itself, once decoded
};

// Every embedded file (generated at build time from dist/).
std::span<const Asset> all();

// The asset for a request path ("/", "/tasks", "/assets/x.js"); paths that
// name no asset answer the UI document so client-side routes survive a reload.
// Returns nullptr only when the build embedded no index.html.
const Asset* resolve(std::string_view request_path);

// The file's own bytes, decoded from how they are stored.
Result<std::vector<unsigned char>> decode(const Asset& asset);

}  // namespace perlune::assets
