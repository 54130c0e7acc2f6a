#pragma once
// Which desktop the watcher runs in, from the session's environment. What
// the compositor offers is learnt later, once connected.
#include <string>

#include "sidecars/watcher/platform/dbus/bus_address.hpp"

namespace perlune::watcher::linux_desktop {

enum class DisplayServer { x11, wayland };
enum class Desktop { gnome, kde, other };

struct Session {
  DisplayServer server = DisplayServer::x11;
  Desktop desktop = Desktop::other;
};

// XDG_SESSION_TYPE when it says x11 or wayland; otherwise a set
// WAYLAND_DISPLAY means Wayland, and anything else X11. XDG_CURRENT_DESKTOP is a colon-separated
// list such as "ubuntu:GNOME" or "KDE".
Session detect_session(const dbus::EnvLookup& env);

const char* name_of(Desktop desktop);

}  // namespace perlune::watcher::linux_desktop
