#include "shell/config/embedded_assets.hpp"

#include "shell/config/app_config.hpp"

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
  if (auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (!path.empty()) {
    if (const Asset* hit = find_exact(path)) return hit;
  }
  return find_exact(config::kEntryDocument);
}

}  // namespace perlune::assets
