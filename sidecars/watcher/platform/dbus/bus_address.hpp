#pragma once
// Where the D-Bus buses are, worked out without GLib: asking GLib for the
// session bus address runs dbus-launch when none is known, which would leave
// a bus daemon of our own behind on every try.
#include <functional>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace perlune::watcher::dbus {

using EnvLookup = std::function<std::optional<std::string>(const char*)>;

// DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus when that socket exists.
Result<std::string> session_bus_address(const EnvLookup& env);
// DBUS_SYSTEM_BUS_ADDRESS, else the standard socket.
std::string system_bus_address(const EnvLookup& env);

}  // namespace perlune::watcher::dbus
