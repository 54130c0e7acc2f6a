#pragma once
// The host facilities the page reaches through the bridge object, each with
// the grant it needs. The platform layer supplies the parts it owns.
#include <functional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "host/bridge.hpp"
#include "host/deep_links.hpp"

namespace perlune::host {

struct FacilityHooks {
  std::string product_name;
  std::string version;
  const DeepLinks* deep_links = nullptr;
  // Asks the system to open a URL that passed `may_open_url`.
  std::function<Result<void>(const std::string& url)> open_url;
  std::function<bool(const std::string& url)> may_open_url;
};

// Names: "os.info", "os.platform", "app.version", "app.name",
// "deep_link.get_current", "opener.open_url" {url}, "process.exit" {code},
// "window.label".
std::vector<bridge::Facility> host_facilities(FacilityHooks hooks);

}  // namespace perlune::host
