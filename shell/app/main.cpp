#include "desktop/config/app_config.hpp"
#include "shell/app/run.hpp"

int main(int argc, char** argv) {
#ifdef PERLUNE_APP_VERSION
  // A test build that poses as another release of the same program.
  return perlune::app::run(argc, argv, PERLUNE_APP_VERSION);
#else
  return perlune::app::run(argc, argv, perlune::config::kVersion);
#endif
}
