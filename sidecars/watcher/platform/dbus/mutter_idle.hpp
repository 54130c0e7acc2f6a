#pragma once
// Idle time from GNOME's compositor: org.gnome.Mutter.IdleMonitor on the
// session bus, which counts input the compositor itself receives.
#include "sidecars/watcher/platform/dbus/bus_connection.hpp"
#include "sidecars/watcher/platform/linux/readers.hpp"

namespace perlune::watcher::dbus {

class MutterIdle final : public linux_desktop::IdleReader {
 public:
  Result<double> idle_seconds() override;

 private:
  BusConnection bus_{G_BUS_TYPE_SESSION};
};

}  // namespace perlune::watcher::dbus
