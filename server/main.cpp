// perlune-server: accounts, consent, activity, plan, conversation and nudges
// over HTTP/JSON, with an embedded SQLite database.
#include <iostream>
#include <string>
#include <vector>

#include "common/logging.hpp"
#include "server/app/config.hpp"
#include "server/app/server_app.hpp"

#ifndef PERLUNE_VERSION
#define PERLUNE_VERSION "0.0.0"
#endif

int main(int argc, char** argv) {
  using namespace perlune::server;
  perlune::logging::init();
  std::vector<std::string> args(argv + 1, argv + argc);
  auto config = app::parse_config(args, app::process_env());
  if (!config) {
    std::cerr << "perlune-server: " << config.error() << "\n\n" << app::usage();
    return 2;
  }
  if (config->show_help) {
    std::cout << app::usage();
    return 0;
  }
  if (config->show_version) {
    std::cout << "perlune-server " << PERLUNE_VERSION << "\n";
    return 0;
  }
  return app::run_server(*config);
}
