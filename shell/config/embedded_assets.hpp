#pragma once
// The UI build compiled into the executable.
#include <cstddef>
#include <span>
#include <string_view>

namespace perlune::assets {

struct Asset {
  std::string_view path;  // without leading slash, e.g. "index.html"
  std::string_view mime_type;
  std::span<const unsigned char> bytes;
};

// Every embedded file (generated at build time from dist/).
std::span<const Asset> all();

// The asset for a request path ("/", "/tasks", "/assets/x.js"); paths that
// name no asset answer the UI document so client-side routes survive a reload.
// Returns nullptr only when the build embedded no index.html.
const Asset* resolve(std::string_view request_path);

}  // namespace perlune::assets
