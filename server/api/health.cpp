#include "server/api/routes.hpp"
#include "server/http/router.hpp"

namespace perlune::server::api {

void register_health_routes(http::Router& router, Services& s) {
  http::RouteOptions open;
  open.auth = false;
  // Alive: the process answers. A load balancer that sees this fail restarts it.
  for (const char* path : {"/health", "/healthz"}) {
    router.add(
        "GET", path,
        [](http::RequestContext&) {
          return http::Response::json(200, {{"status", "ok"}});
        },
        open);
  }
  // Ready: the database answers too, so requests sent here can be served.
  router.add(
      "GET", "/readyz",
      [&s](http::RequestContext&) {
        if (!s.store.ready()) {
          return http::Response::error(503, "The database is unavailable.");
        }
        return http::Response::json(200, {{"status", "ok"}});
      },
      open);
}

}  // namespace perlune::server::api
