#pragma once
// Wires the server together: every resource group's routes, the voice
// socket, and the background jobs, each handed what it needs.
#include "common/result.hpp"

namespace perlune::server::http {
class Router;
class UpgradeRegistry;
}  // namespace perlune::server::http
namespace perlune::server::services {
struct Services;
}

namespace perlune::server::app {

class Scheduler;

// Fails when the coach's settings are wrong; the server must not start then.
Result<void> register_routes(http::Router& router, http::UpgradeRegistry& upgrades,
                             services::Services& services, Scheduler& scheduler);

}  // namespace perlune::server::app
