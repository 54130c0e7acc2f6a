#include "sidecars/watcher/platform/x11/lock_state.hpp"

#include <cstdlib>
#include <string_view>

#include <gio/gio.h>

#include "sidecars/watcher/platform/x11/bus_address.hpp"

namespace perlune::watcher::x11 {
namespace {

constexpr int kCallTimeoutMs = 1000;

std::string take_error(GError* error) {
  std::string message = error != nullptr ? error->message : "unknown D-Bus error";
  if (error != nullptr) g_error_free(error);
  return message;
}

}  // namespace

// A private connection: unlike the shared one, losing it does not end the
// process, and it is simply opened again on the next call.
class BusConnection {
 public:
  explicit BusConnection(GBusType type) : type_(type) {}
  ~BusConnection() { reset(); }

  Result<GVariant*> call(const char* destination, const char* path, const char* interface,
                         const char* method, GVariant* parameters, const GVariantType* reply) {
    if (auto opened = open(); !opened) {
      if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
      return fail(opened.error());
    }
    GError* error = nullptr;
    GVariant* result = g_dbus_connection_call_sync(
        connection_, destination, path, interface, method, parameters, reply,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
    if (result == nullptr) return fail(take_error(error));
    return result;
  }

 private:
  Result<void> open() {
    if (connection_ != nullptr && !g_dbus_connection_is_closed(connection_)) return {};
    reset();
    const EnvLookup env = [](const char* name) -> std::optional<std::string> {
      const char* v = std::getenv(name);
      return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
    };
    std::string address;
    if (type_ == G_BUS_TYPE_SYSTEM) {
      address = system_bus_address(env);
    } else {
      auto session = session_bus_address(env);
      if (!session) return fail(session.error());
      address = *session;
    }
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection_ == nullptr) return fail(take_error(error));
    return {};
  }

  void reset() {
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
      connection_ = nullptr;
    }
  }

  GBusType type_;
  GDBusConnection* connection_ = nullptr;
};

LockState::LockState()
    : system_(std::make_unique<BusConnection>(G_BUS_TYPE_SYSTEM)),
      session_(std::make_unique<BusConnection>(G_BUS_TYPE_SESSION)) {}

LockState::~LockState() = default;

Result<bool> LockState::locked() {
  auto hint = system_->call("org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                            "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", "org.freedesktop.login1.Session", "LockedHint"),
                            G_VARIANT_TYPE("(v)"));
  if (hint) {
    GVariant* boxed = nullptr;
    g_variant_get(*hint, "(v)", &boxed);
    g_variant_unref(*hint);
    if (boxed != nullptr && g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN)) {
      const bool value = g_variant_get_boolean(boxed) != FALSE;
      g_variant_unref(boxed);
      return value;
    }
    if (boxed != nullptr) g_variant_unref(boxed);
  }
  std::string errors =
      "logind: " + (hint ? std::string("LockedHint is not a boolean") : hint.error());

  struct Saver {
    const char* name;
    const char* path;
  };
  static constexpr Saver kSavers[] = {
      {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
      {"org.freedesktop.ScreenSaver", "/ScreenSaver"},
      {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"},
  };
  for (const auto& saver : kSavers) {
    auto active = session_->call(saver.name, saver.path, saver.name, "GetActive", nullptr,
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

Result<double> LockState::mutter_idle_seconds() {
  auto reply =
      session_->call("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                     "org.gnome.Mutter.IdleMonitor", "GetIdletime", nullptr, G_VARIANT_TYPE("(t)"));
  if (!reply) return fail(reply.error());
  guint64 ms = 0;
  g_variant_get(*reply, "(t)", &ms);
  g_variant_unref(*reply);
  return static_cast<double>(ms) / 1000.0;
}

}  // namespace perlune::watcher::x11
