#pragma once
// The compiled-in configuration turned into what the host needs at start.
#include <functional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "host/app.hpp"

namespace perlune::app {

struct Configuration {
  std::vector<host::WindowOptions> windows;  // created when the loop is ready
  std::string content_security_policy;
  std::string dev_server_url;  // empty: the embedded UI is served
};

// Fails when the build embedded no UI document or a declared window is
// unusable. `api_base_url` is the server the page is told to use; the
// content security policy lets the page reach it.
Result<Configuration> materialise(const std::string& api_base_url);

// Runs `work` on a fresh thread with an 8 MiB stack and waits for it.
Result<Configuration> on_large_stack(const std::function<Result<Configuration>()>& work);

inline constexpr size_t kConfigStackBytes = 8u << 20;

}  // namespace perlune::app
