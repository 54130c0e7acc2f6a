#pragma once
// Where the running program's executable lives, resolved by the system.
#include <filesystem>

namespace perlune::host::platform {

// The executable's real path; empty when the system cannot tell.
std::filesystem::path running_executable();

}  // namespace perlune::host::platform
