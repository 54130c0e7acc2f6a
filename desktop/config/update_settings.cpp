// The updater's build settings, alone in their own library so that a test
// build can link its own definitions (a throwaway key, loopback endpoints)
// ahead of these; nothing else may live in this file.
#include "desktop/config/app_config.hpp"
#include "desktop/config/build_settings.hpp"

namespace perlune::config {

std::array<std::string, 2> updater_endpoints() {
  return {build::kUpdateEndpointPrimary, build::kUpdateEndpointMirror};
}

std::string updater_public_key() { return build::kUpdatePublicKey; }

}  // namespace perlune::config
