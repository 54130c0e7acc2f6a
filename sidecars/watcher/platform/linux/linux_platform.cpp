// The Linux desktop put together from its parts: the front window and idle
// time from X11, from the Wayland compositor, or from the desktop's own
// services (GNOME Shell, KWin), and the lock state from logind or the
// screensaver service.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "common/logging.hpp"
#include "sidecars/watcher/platform.hpp"
#include "sidecars/watcher/platform/dbus/kwin_window.hpp"
#include "sidecars/watcher/platform/dbus/lock_state.hpp"
#include "sidecars/watcher/platform/dbus/mutter_idle.hpp"
#include "sidecars/watcher/platform/dbus/shell_window.hpp"
#include "sidecars/watcher/platform/linux/session.hpp"
#include "sidecars/watcher/platform/wayland/wayland_desktop.hpp"
#include "sidecars/watcher/platform/x11/x11_desktop.hpp"

namespace perlune::watcher {
namespace {

using linux_desktop::Desktop;
using linux_desktop::IdleReader;
using linux_desktop::WindowReader;

// A desktop with no way to read the front window: each reading says so
// rather than claiming an empty desktop.
class NoWindow final : public WindowReader {
 public:
  Result<void> read_front_window(Reading&) override {
    return fail(
        "this desktop gives no way to read the front window; readings carry idle time and lock "
        "state only");
  }
};

// The KWin script ships beside the watcher, in the same bundle.
std::string kwin_script_path() {
  char buf[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string exe = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  return exe.substr(0, exe.rfind('/') + 1) + "kwin/front-window.js";
}

class LinuxPlatform final : public Platform {
 public:
  Result<void> read_front_window(Reading& reading) override {
    return window_->read_front_window(reading);
  }
  Result<double> idle_seconds() override { return idle_->idle_seconds(); }
  Result<bool> screen_locked() override { return lock_.locked(); }

  std::vector<int> event_fds() override {
    std::vector<int> fds;
    if (wayland_) fds.push_back(wayland_->fd());
    if (lock_.event_fd() >= 0) fds.push_back(lock_.event_fd());
    return fds;
  }

  Result<bool> take_events() override {
    if (wayland_) {
      if (auto taken = wayland_->take_events(); !taken) return fail(taken.error());
    }
    return lock_.take_change();
  }

  // Which parts read what, for the one line that says so.
  std::string window_source, idle_source;

  std::unique_ptr<x11::X11Desktop> x11_;
  std::unique_ptr<wayland::WaylandDesktop> wayland_;
  std::unique_ptr<WindowReader> own_window_;
  std::unique_ptr<IdleReader> own_idle_;
  WindowReader* window_ = nullptr;
  IdleReader* idle_ = nullptr;
  dbus::LockState lock_;
};

void open_x11(LinuxPlatform& p) {
  p.x11_ = x11::X11Desktop::create();
  p.window_ = p.x11_.get();
  p.idle_ = p.x11_.get();
  p.window_source = "X11";
  p.idle_source = "the X screen-saver extension";
}

Result<void> open_wayland(LinuxPlatform& p, Desktop desktop) {
  auto wl = wayland::WaylandDesktop::connect();
  if (!wl) return fail(wl.error());
  p.wayland_ = std::move(*wl);

  // The desktop's own way first: GNOME and KDE list no windows to other
  // programs over Wayland.
  if (desktop == Desktop::gnome) {
    p.own_window_ = std::make_unique<dbus::ShellWindow>();
    p.window_source = "the Perlune GNOME Shell extension";
  } else if (desktop == Desktop::kde) {
    p.own_window_ = std::make_unique<dbus::KWinWindow>(kwin_script_path());
    p.window_source = "a KWin script";
  } else if (p.wayland_->offers_windows()) {
    p.window_ = p.wayland_.get();
    p.window_source = "wlr-foreign-toplevel";
  } else {
    p.own_window_ = std::make_unique<NoWindow>();
    p.window_source = "nothing (this desktop offers no way to read it)";
  }
  if (p.own_window_) p.window_ = p.own_window_.get();

  // GNOME's own monitor counts all input and is there on every GNOME; the
  // Wayland protocols are the way elsewhere.
  const char* protocol = p.wayland_->idle_protocol();
  if (desktop != Desktop::gnome && protocol != nullptr) {
    p.idle_ = p.wayland_.get();
    p.idle_source = protocol;
  } else {
    p.own_idle_ = std::make_unique<dbus::MutterIdle>();
    p.idle_source = "org.gnome.Mutter.IdleMonitor";
  }
  if (p.own_idle_) p.idle_ = p.own_idle_.get();
  return {};
}

}  // namespace

Result<std::unique_ptr<Platform>> open_platform() {
  const dbus::EnvLookup env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
  };
  const auto session = linux_desktop::detect_session(env);
  auto platform = std::make_unique<LinuxPlatform>();
  const char* server = "X11";
  if (session.server == linux_desktop::DisplayServer::wayland) {
    if (auto opened = open_wayland(*platform, session.desktop); !opened)
      return fail(opened.error());
    server = "Wayland";
  } else {
    open_x11(*platform);
  }
  perlune::logging::get("watcher")->info(
      "desktop: {} session on {}; front window from {}, idle time from {}, lock state from "
      "logind or the screensaver service",
      server, linux_desktop::name_of(session.desktop), platform->window_source,
      platform->idle_source);
  std::unique_ptr<Platform> result = std::move(platform);
  return result;
}

}  // namespace perlune::watcher
