#include "shell/app/run.hpp"

#include <iostream>
#include <string_view>

#include "common/logging.hpp"
#include "shell/config/app_config.hpp"

namespace perlune::app {

namespace {
void print_usage() {
  std::cout << "Usage: perlune [--version] [--help] [quellmark://…]\n"
               "Perlune, a desktop work coach.\n"
               "Environment: BACKEND_URL (server address), API_KEY, SPDLOG_LEVEL.\n";
}
}  // namespace

int run(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--version" || arg == "-V") {
      std::cout << config::kProductName << ' ' << config::kVersion << '\n';
      return 0;
    }
    if (arg == "--help" || arg == "-h") {
      print_usage();
      return 0;
    }
  }
  logging::init();
  logging::get("perlune::shell::app")->error("the desktop window is not available in this build");
  return 1;
}

}  // namespace perlune::app
