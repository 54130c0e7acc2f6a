#pragma once
// The native command table the page reaches through the bridge.
#include "host/command.hpp"

namespace perlune::commands {

host::CommandTable table();

}  // namespace perlune::commands
