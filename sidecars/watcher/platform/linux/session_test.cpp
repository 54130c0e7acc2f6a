#include "sidecars/watcher/platform/linux/session.hpp"

#include <map>

#include <gtest/gtest.h>

namespace perlune::watcher::linux_desktop {
namespace {

struct Case {
  const char* what;
  std::map<std::string, std::string> env;
  DisplayServer server;
  Desktop desktop;
};

TEST(DetectSession, FromTheSessionEnvironment) {
  const Case cases[] = {
      {"nothing known: X11", {}, DisplayServer::x11, Desktop::other},
      {"session type wayland",
       {{"XDG_SESSION_TYPE", "wayland"}},
       DisplayServer::wayland,
       Desktop::other},
      {"session type x11 wins over a Wayland socket",
       {{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
       DisplayServer::x11,
       Desktop::other},
      {"a Wayland socket without a session type",
       {{"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":0"}},
       DisplayServer::wayland,
       Desktop::other},
      {"a tty session with a Wayland socket",
       {{"XDG_SESSION_TYPE", "tty"}, {"WAYLAND_DISPLAY", "wayland-1"}},
       DisplayServer::wayland,
       Desktop::other},
      {"an empty Wayland socket name",
       {{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":1"}},
       DisplayServer::x11,
       Desktop::other},
      {"GNOME in a list",
       {{"XDG_SESSION_TYPE", "Wayland"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
       DisplayServer::wayland,
       Desktop::gnome},
      {"KDE",
       {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "KDE"}},
       DisplayServer::wayland,
       Desktop::kde},
      {"a desktop whose name only contains GNOME",
       {{"XDG_CURRENT_DESKTOP", "GNOME-Flashback-X"}},
       DisplayServer::x11,
       Desktop::other},
      {"sway",
       {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "sway"}},
       DisplayServer::wayland,
       Desktop::other},
  };
  for (const auto& c : cases) {
    const auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    const Session s = detect_session(env);
    EXPECT_EQ(s.server, c.server) << c.what;
    EXPECT_EQ(s.desktop, c.desktop) << c.what;
  }
}

}  // namespace
}  // namespace perlune::watcher::linux_desktop
