#pragma once
#include <string_view>

namespace perlune::app {

// Process entry: logging, single instance, configuration, event loop.
// Returns the process exit code.
int run(int argc, char** argv, std::string_view version);

}  // namespace perlune::app
