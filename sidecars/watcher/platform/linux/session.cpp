#include "sidecars/watcher/platform/linux/session.hpp"

#include <string_view>

#include "common/text.hpp"

namespace perlune::watcher::linux_desktop {
namespace {

bool same_ascii(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

Desktop desktop_of(std::string_view list) {
  while (!list.empty()) {
    const auto colon = list.find(':');
    const std::string_view item = list.substr(0, colon);
    if (same_ascii(item, "GNOME")) return Desktop::gnome;
    if (same_ascii(item, "KDE")) return Desktop::kde;
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return Desktop::other;
}

}  // namespace

Session detect_session(const dbus::EnvLookup& env) {
  auto value = [&](const char* name) { return env(name).value_or(""); };
  Session session;
  session.desktop = desktop_of(value("XDG_CURRENT_DESKTOP"));
  const std::string type = value("XDG_SESSION_TYPE");
  if (same_ascii(type, "wayland")) {
    session.server = DisplayServer::wayland;
  } else if (!same_ascii(type, "x11") && !value("WAYLAND_DISPLAY").empty()) {
    session.server = DisplayServer::wayland;
  }
  return session;
}

const char* name_of(Desktop desktop) {
  switch (desktop) {
    case Desktop::gnome:
      return "GNOME";
    case Desktop::kde:
      return "KDE Plasma";
    case Desktop::other:
      break;
  }
  return "another desktop";
}

}  // namespace perlune::watcher::linux_desktop
