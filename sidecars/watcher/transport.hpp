#pragma once
// One JSON request to the server. The reporter speaks through this interface
// so the sending rules can be tested without sockets.
#include <string>

#include "common/result.hpp"

namespace perlune::watcher {

struct HttpResponse {
  int status = 0;
  std::string body;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // POSTs `json_body` to `path` (relative to the backend's base path). An
  // empty `bearer` sends no Authorization header. Fails only when no HTTP
  // answer arrived (connection, TLS, timeout, malformed response).
  virtual Result<HttpResponse> post_json(const std::string& path, const std::string& bearer,
                                         const std::string& json_body) = 0;
  // GETs `path`; fails as post_json does.
  virtual Result<HttpResponse> get_json(const std::string& path, const std::string& bearer) = 0;
};

}  // namespace perlune::watcher
