#pragma once
// The front window on GNOME: the Perlune shell extension (packaging/gnome-shell)
// answers org.perlune.FrontWindow.Get inside gnome-shell. Only an answer from
// the process that also owns org.gnome.Shell is believed, so another program
// on the bus cannot pose as the extension.
#include "sidecars/watcher/platform/dbus/bus_connection.hpp"
#include "sidecars/watcher/platform/linux/readers.hpp"

namespace perlune::watcher::dbus {

inline constexpr const char* kShellWindowName = "org.perlune.FrontWindow";

class ShellWindow final : public linux_desktop::WindowReader {
 public:
  Result<void> read_front_window(Reading& reading) override;

 private:
  BusConnection bus_{G_BUS_TYPE_SESSION};
};

}  // namespace perlune::watcher::dbus
