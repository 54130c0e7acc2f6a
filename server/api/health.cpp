#include "server/api/routes.hpp"
#include "server/http/router.hpp"

namespace perlune::server::api {

void register_health_routes(http::Router& router) {
  router.add("GET", "/health",
             [](http::RequestContext&) {
               return http::Response::json(200, {{"status", "ok"}});
             },
             {.auth = false});
}

}  // namespace perlune::server::api
