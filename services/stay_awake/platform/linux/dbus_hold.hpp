#pragma once
// Linux power hold over D-Bus: the GNOME session manager's inhibitor (suspend
// flag) when it is on the session bus, otherwise logind's idle inhibitor.
#include <memory>
#include <optional>
#include <string>

#include "services/stay_awake/platform/hold.hpp"

namespace perlune::stay_awake::platform {

struct DbusAddresses {
  // Bus addresses; none means the standard address of that bus.
  std::optional<std::string> session;
  std::optional<std::string> system;
};

std::shared_ptr<HoldProvider> dbus_provider(DbusAddresses addresses = {});

}  // namespace perlune::stay_awake::platform
