#pragma once
// The subcommands of perlune-release, callable in-process for tests.
#include <ostream>
#include <string>
#include <vector>

namespace perlune::release {

// Runs one command line (without the program name); results go to `out`,
// messages to `err`. Answers the exit code: 0 done, 1 failed, 2 bad usage.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace perlune::release
