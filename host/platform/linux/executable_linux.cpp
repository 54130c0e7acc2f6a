/*
 * Reads the kernel's link to the running program and turns a failure into an empty path.
 */
#include <system_error>

#include "host/platform/executable.hpp"

namespace perlune::host::platform {

std::filesystem::path running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

}  // namespace perlune::host::platform
