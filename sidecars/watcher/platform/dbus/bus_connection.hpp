#pragma once
// A private D-Bus connection: unlike GLib's shared one, losing it does not
// end the process, and it is opened again on the next call. Signals the
// watcher asked for (match rules) and calls addressed to it are handed to a
// handler on GDBus's own thread.
#include <functional>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "common/result.hpp"

namespace perlune::watcher::dbus {

class BusConnection {
 public:
  // Runs on GDBus's worker thread. Returns true when it consumed the message.
  using Handler = std::function<bool(GDBusConnection*, GDBusMessage*)>;

  explicit BusConnection(GBusType type);
  ~BusConnection();
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;

  // A method call; the reply is owned by the caller (g_variant_unref).
  Result<GVariant*> call(const char* destination, const char* path, const char* interface,
                         const char* method, GVariant* parameters, const GVariantType* reply);

  // The unique name owning `name`; an error when nobody does.
  Result<std::string> owner_of(const char* name);

  // Match rules added now and again on every reconnection, and the handler
  // that sees each incoming message. Set once, before the first call.
  void listen(std::vector<std::string> match_rules, Handler handler);

  Result<void> open();
  // Closes the connection; the handler is not called after this returns.
  void close() { reset(); }
  // How many times a connection was opened: what was set up on an older one
  // (a name, a loaded script) must be done again.
  unsigned generation() const { return generation_; }

 private:
  static GDBusMessage* filter(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                              gpointer self);
  void reset();

  GBusType type_;
  GDBusConnection* connection_ = nullptr;
  guint filter_id_ = 0;
  unsigned generation_ = 0;
  std::vector<std::string> rules_;
  Handler handler_;
};

}  // namespace perlune::watcher::dbus
