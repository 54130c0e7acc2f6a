#include "sidecars/watcher/platform/dbus/bus_address.hpp"

#include <sys/stat.h>

namespace perlune::watcher::dbus {

Result<std::string> session_bus_address(const EnvLookup& env) {
  if (auto address = env("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty()) return *address;
  if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    const std::string path = *runtime + "/bus";
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + path;
  }
  return fail("no session bus");
}

std::string system_bus_address(const EnvLookup& env) {
  if (auto address = env("DBUS_SYSTEM_BUS_ADDRESS"); address && !address->empty()) return *address;
  return "unix:path=/run/dbus/system_bus_socket";
}

}  // namespace perlune::watcher::dbus
