#include "server/http/cors.hpp"

#include <algorithm>

namespace perlune::server::http {

Cors::Cors(std::vector<std::string> allowed_origins) : origins_(std::move(allowed_origins)) {}

std::vector<std::string> Cors::default_origins() {
#if PERLUNE_DEV_ORIGINS
  return {"perlune://app", "http://localhost:5173", "http://127.0.0.1:5173"};
#else
  // A page on a developer's machine has no business with a production server.
  return {"perlune://app"};
#endif
}

bool Cors::allowed(const std::string& origin) const {
  return std::find(origins_.begin(), origins_.end(), origin) != origins_.end();
}

void Cors::decorate(const Request& request, Response& response) const {
  auto origin = request.header("origin");
  response.headers.emplace_back("Vary", "Origin");
  if (!origin || !allowed(*origin)) return;
  response.headers.emplace_back("Access-Control-Allow-Origin", *origin);
}

Response Cors::preflight(const Request& request) const {
  Response r = Response::no_content();
  auto origin = request.header("origin");
  r.headers.emplace_back("Vary", "Origin");
  if (!origin || !allowed(*origin)) {
    // A refused preflight carries no CORS headers, so the browser blocks the call.
    return r;
  }
  r.headers.emplace_back("Access-Control-Allow-Origin", *origin);
  r.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
  r.headers.emplace_back("Access-Control-Allow-Headers", "Authorization, Content-Type");
  r.headers.emplace_back("Access-Control-Max-Age", "600");
  return r;
}

}  // namespace perlune::server::http
