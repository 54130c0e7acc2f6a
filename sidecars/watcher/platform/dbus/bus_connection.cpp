#include "sidecars/watcher/platform/dbus/bus_connection.hpp"

#include <cstdlib>

#include "sidecars/watcher/platform/dbus/bus_address.hpp"

namespace perlune::watcher::dbus {
namespace {

constexpr int kCallTimeoutMs = 1000;

std::string take_error(GError* error) {
  std::string message = error != nullptr ? error->message : "unknown D-Bus error";
  if (error != nullptr) g_error_free(error);
  return message;
}

}  // namespace

BusConnection::BusConnection(GBusType type) : type_(type) {}

BusConnection::~BusConnection() { reset(); }

Result<GVariant*> BusConnection::call(const char* destination, const char* path,
                                      const char* interface, const char* method,
                                      GVariant* parameters, const GVariantType* reply) {
  if (auto opened = open(); !opened) {
    if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
    return fail(opened.error());
  }
  GError* error = nullptr;
  GVariant* result = g_dbus_connection_call_sync(connection_, destination, path, interface, method,
                                                 parameters, reply, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                 kCallTimeoutMs, nullptr, &error);
  if (result == nullptr) return fail(take_error(error));
  return result;
}

Result<std::string> BusConnection::owner_of(const char* name) {
  auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "GetNameOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"));
  if (!reply) return fail(reply.error());
  const gchar* owner = nullptr;
  g_variant_get(*reply, "(&s)", &owner);
  std::string result = owner != nullptr ? owner : "";
  g_variant_unref(*reply);
  return result;
}

void BusConnection::listen(std::vector<std::string> match_rules, Handler handler) {
  rules_ = std::move(match_rules);
  handler_ = std::move(handler);
}

Result<void> BusConnection::open() {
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
  g_dbus_connection_set_exit_on_close(connection_, FALSE);
  ++generation_;
  if (handler_) {
    filter_id_ = g_dbus_connection_add_filter(connection_, &BusConnection::filter, this, nullptr);
    for (const auto& rule : rules_) {
      GVariant* reply = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "AddMatch", g_variant_new("(s)", rule.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
          kCallTimeoutMs, nullptr, &error);
      if (reply == nullptr) return fail("cannot watch for changes: " + take_error(error));
      g_variant_unref(reply);
    }
  }
  return {};
}

GDBusMessage* BusConnection::filter(GDBusConnection* connection, GDBusMessage* message,
                                    gboolean incoming, gpointer self) {
  auto* bus = static_cast<BusConnection*>(self);
  if (!incoming) return message;
  if (bus->handler_(connection, message)) {
    g_object_unref(message);
    return nullptr;
  }
  return message;
}

void BusConnection::reset() {
  if (connection_ == nullptr) return;
  // Closing first stops the worker thread from running the filter.
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  if (filter_id_ != 0) g_dbus_connection_remove_filter(connection_, filter_id_);
  filter_id_ = 0;
  g_object_unref(connection_);
  connection_ = nullptr;
}

}  // namespace perlune::watcher::dbus
