#pragma once
// Registers every resource group's routes, upgrades and background jobs.
#include "common/result.hpp"

namespace perlune::server::http {
class Router;
class UpgradeRegistry;
}  // namespace perlune::server::http
namespace perlune::server::api {
struct Services;
}

namespace perlune::server::app {

class Scheduler;

// Fails when a part's settings are wrong; the server must not start then.
Result<void> register_routes(http::Router& router, http::UpgradeRegistry& upgrades,
                             api::Services& services, Scheduler& scheduler);

}  // namespace perlune::server::app
