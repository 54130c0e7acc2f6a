#pragma once
#include "server/app/config.hpp"

namespace perlune::server::app {

// Opens the data folder and database, serves until SIGINT/SIGTERM, and
// answers the process exit code.
int run_server(const Config& config);

}  // namespace perlune::server::app
