#pragma once

namespace perlune::app {

// Process entry: logging, single instance, configuration, event loop.
// Returns the process exit code.
int run(int argc, char** argv);

}  // namespace perlune::app
