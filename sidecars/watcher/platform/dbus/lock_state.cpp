#include "sidecars/watcher/platform/dbus/lock_state.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace perlune::watcher::dbus {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";

struct Saver {
  const char* name;
  const char* path;
};
constexpr Saver kSavers[] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
    {"org.freedesktop.ScreenSaver", "/ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"},
};

bool is_signal(GDBusMessage* message, const char* interface, const char* member) {
  if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL) return false;
  const char* i = g_dbus_message_get_interface(message);
  const char* m = g_dbus_message_get_member(message);
  return i != nullptr && m != nullptr && std::strcmp(i, interface) == 0 &&
         std::strcmp(m, member) == 0;
}

}  // namespace

LockState::LockState() : event_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  system_.listen({std::string("type='signal',sender='") + kLogind +
                  "',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
                  "arg0='" +
                  kSessionInterface + "'"},
                 [this](GDBusConnection*, GDBusMessage* message) {
                   if (!is_signal(message, "org.freedesktop.DBus.Properties", "PropertiesChanged"))
                     return false;
                   const char* path = g_dbus_message_get_path(message);
                   std::lock_guard lock(path_mutex_);
                   if (path != nullptr && session_path_ == path) announce();
                   return false;
                 });
  session_.listen({"type='signal',interface='org.freedesktop.ScreenSaver',member='ActiveChanged'",
                   "type='signal',interface='org.gnome.ScreenSaver',member='ActiveChanged'"},
                  [this](GDBusConnection*, GDBusMessage* message) {
                    if (is_signal(message, "org.freedesktop.ScreenSaver", "ActiveChanged") ||
                        is_signal(message, "org.gnome.ScreenSaver", "ActiveChanged"))
                      announce();
                    return false;
                  });
}

LockState::~LockState() {
  // Closing the buses stops their handlers before the descriptor goes.
  system_.close();
  session_.close();
  if (event_fd_ >= 0) close(event_fd_);
}

void LockState::announce() {
  const std::uint64_t one = 1;
  if (event_fd_ >= 0 && write(event_fd_, &one, sizeof one) < 0) {
    // Full counter: a change is already pending, which is all that matters.
  }
}

bool LockState::take_change() {
  std::uint64_t count = 0;
  return event_fd_ >= 0 && read(event_fd_, &count, sizeof count) == sizeof count && count > 0;
}

Result<bool> LockState::logind_hint() {
  std::string path;
  {
    std::lock_guard lock(path_mutex_);
    path = session_path_;
  }
  if (path.empty()) {
    // The session's own object, so that its change signals can be told
    // from other sessions'.
    auto reply = system_.call(kLogind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                              "GetSession", g_variant_new("(s)", "auto"), G_VARIANT_TYPE("(o)"));
    if (!reply) return fail(reply.error());
    const gchar* found = nullptr;
    g_variant_get(*reply, "(&o)", &found);
    path = found != nullptr ? found : "";
    g_variant_unref(*reply);
    std::lock_guard lock(path_mutex_);
    session_path_ = path;
  }
  auto hint =
      system_.call(kLogind, path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                   g_variant_new("(ss)", kSessionInterface, "LockedHint"), G_VARIANT_TYPE("(v)"));
  if (!hint) return fail(hint.error());
  GVariant* boxed = nullptr;
  g_variant_get(*hint, "(v)", &boxed);
  g_variant_unref(*hint);
  const bool is_bool = boxed != nullptr && g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN);
  const bool value = is_bool && g_variant_get_boolean(boxed) != FALSE;
  if (boxed != nullptr) g_variant_unref(boxed);
  if (!is_bool) return fail("LockedHint is not a boolean");
  return value;
}

Result<bool> LockState::locked() {
  auto hint = logind_hint();
  if (hint) return *hint;
  std::string errors = "logind: " + hint.error();
  for (const auto& saver : kSavers) {
    auto active = session_.call(saver.name, saver.path, saver.name, "GetActive", nullptr,
                                G_VARIANT_TYPE("(b)"));
    if (active) {
      gboolean value = FALSE;
      g_variant_get(*active, "(b)", &value);
      g_variant_unref(*active);
      return value != FALSE;
    }
    if (errors.find(active.error()) == std::string::npos)
      errors += std::string("; ") + saver.name + ": " + active.error();
  }
  return fail(errors);
}

}  // namespace perlune::watcher::dbus
