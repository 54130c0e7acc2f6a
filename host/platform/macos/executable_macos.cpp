/*
 * Asks the dynamic loader for the program's path and resolves its links.
 */
#include <mach-o/dyld.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/platform/executable.hpp"

namespace perlune::host::platform {

std::filesystem::path running_executable() {
  std::uint32_t size = 0;
  // With no buffer this call only stores the needed size, terminating null included.
  _NSGetExecutablePath(nullptr, &size);
  std::string raw(size, '\0');
  if (_NSGetExecutablePath(raw.data(), &size) != 0) return {};
  char resolved[PATH_MAX];
  if (::realpath(raw.c_str(), resolved) == nullptr) return {};
  return resolved;
}

}  // namespace perlune::host::platform
