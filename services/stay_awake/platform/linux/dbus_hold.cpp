/*
 * Keeps the computer from suspending by itself: it takes an inhibitor over D-Bus and returns it as
 * a Hold whose destruction gives it up. The provider first looks for the GNOME session manager on
 * a private session bus connection, and turns to logind on the system bus if the bus or the
 * manager is missing. GNOME's hold keeps its connection and a cookie, logind's only a file
 * descriptor. The calls are synchronous with a five-second limit, so acquiring a hold, or ending a
 * GNOME one, can block the caller.
 */
#include "services/stay_awake/platform/linux/dbus_hold.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <utility>

namespace perlune::stay_awake::platform {

namespace {

constexpr const char* kGnomeName = "org.gnome.SessionManager";
constexpr const char* kGnomePath = "/org/gnome/SessionManager";
constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindInterface = "org.freedesktop.login1.Manager";
constexpr const char* kAppId = "Perlune";
constexpr guint32 kGnomeInhibitSuspend = 4;
constexpr int kCallTimeoutMs = 5000;

// Takes ownership of the error and frees it, so the caller must not touch it afterwards. Null
// gives a general text.
std::string take_message(GError* error) {
  std::string text = error ? error->message : "unknown D-Bus error";
  if (error) g_error_free(error);
  return text;
}

// Sole owner of a connection, closed and released at the end. Moving leaves the source null, so
// only one destructor closes it.
struct Connection {
  GDBusConnection* conn = nullptr;
  Connection() = default;
  explicit Connection(GDBusConnection* c) : conn(c) {}
  Connection(Connection&& other) noexcept : conn(std::exchange(other.conn, nullptr)) {}
  Connection& operator=(Connection&&) = delete;
  ~Connection() {
    if (conn == nullptr) return;
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
  }
};

// A private connection, so the inhibitor lives exactly as long as the hold.
Result<Connection> connect(const std::optional<std::string>& address, GBusType bus) {
  GError* error = nullptr;
  std::string where;
  if (address) {
    where = *address;
  } else {
    gchar* found = g_dbus_address_get_for_bus_sync(bus, nullptr, &error);
    if (found == nullptr) return fail(take_message(error));
    where = found;
    g_free(found);
  }
  // The message bus flag makes GLib register with the daemon, without which the bus would not pass
  // on any calls.
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
      where.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (conn == nullptr) return fail(take_message(error));
  // With this set, GLib would end the whole process when the bus goes away.
  g_dbus_connection_set_exit_on_close(conn, FALSE);
  return Connection(conn);
}

// Asking for an owner does not start the service. A failed or timed-out call counts as no owner,
// which sends acquire() on to logind.
bool has_owner(GDBusConnection* conn, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
      nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

class GnomeHold final : public Hold {
 public:
  GnomeHold(Connection conn, guint32 cookie) : conn_(std::move(conn)), cookie_(cookie) {}
  // conn_ is destroyed after this body, so the call still goes out on the open connection that
  // made the inhibitor.
  ~GnomeHold() override {
    GVariant* reply = g_dbus_connection_call_sync(
        conn_.conn, kGnomeName, kGnomePath, kGnomeName, "Uninhibit", g_variant_new("(u)", cookie_),
        nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    // Closing the connection ends the inhibitor too, should the call fail.
    if (reply != nullptr) g_variant_unref(reply);
  }

 private:
  Connection conn_;
  guint32 cookie_;
};

class LogindHold final : public Hold {
 public:
  // Takes over the descriptor. logind keeps the inhibitor until every copy of it is closed.
  explicit LogindHold(int fd) : fd_(fd) {}
  ~LogindHold() override { ::close(fd_); }

 private:
  int fd_;
};

Result<std::unique_ptr<Hold>> gnome_inhibit(Connection conn, const std::string& reason) {
  GError* error = nullptr;
  // The arguments are the application, window 0 for none, the reason and the suspend flag.
  GVariant* reply = g_dbus_connection_call_sync(
      conn.conn, kGnomeName, kGnomePath, kGnomeName, "Inhibit",
      g_variant_new("(susu)", kAppId, 0u, reason.c_str(), kGnomeInhibitSuspend),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) return fail(take_message(error));
  guint32 cookie = 0;
  g_variant_get(reply, "(u)", &cookie);
  g_variant_unref(reply);
  return std::unique_ptr<Hold>(std::make_unique<GnomeHold>(std::move(conn), cookie));
}

// Only borrows the connection: the descriptor alone carries the inhibitor, so the caller may close
// the bus once this returns.
Result<std::unique_ptr<Hold>> logind_inhibit(const Connection& conn, const std::string& reason) {
  GError* error = nullptr;
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      conn.conn, kLogindName, kLogindPath, kLogindInterface, "Inhibit",
      // "idle" keeps logind's idle action (suspend after a quiet while) away;
      // "sleep" would also refuse a suspend the user asks for or a closed lid.
      g_variant_new("(ssss)", "idle", kAppId, reason.c_str(), "block"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr, &error);
  if (reply == nullptr) return fail(take_message(error));
  // The reply holds an index into the descriptor list sent with it, not a descriptor.
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  int fd = -1;
  if (fds != nullptr) {
    // Returns a duplicate that belongs to this code, so it stays open when the list is released.
    fd = g_unix_fd_list_get(fds, index, &error);
    g_object_unref(fds);
  }
  if (fd < 0) return fail(error ? take_message(error) : "logind returned no inhibitor");
  return std::unique_ptr<Hold>(std::make_unique<LogindHold>(fd));
}

class DbusProvider final : public HoldProvider {
 public:
  explicit DbusProvider(DbusAddresses addresses) : addresses_(std::move(addresses)) {}

  Result<std::unique_ptr<Hold>> acquire(const std::string& reason) override {
    // Kept so that a later logind failure reports both causes. Once the session manager is found
    // its answer is final, even an error.
    std::string session_problem;
    if (auto session = connect(addresses_.session, G_BUS_TYPE_SESSION)) {
      if (has_owner(session.value().conn, kGnomeName)) {
        return gnome_inhibit(std::move(session.value()), reason);
      }
      session_problem = "no session manager on the session bus";
    } else {
      session_problem = "no session bus (" + session.error() + ")";
    }
    auto system = connect(addresses_.system, G_BUS_TYPE_SYSTEM);
    if (!system) return fail(session_problem + "; no system bus (" + system.error() + ")");
    auto held = logind_inhibit(system.value(), reason);
    if (!held) return fail(session_problem + "; logind: " + held.error());
    return held;
  }

 private:
  DbusAddresses addresses_;
};

}  // namespace

std::shared_ptr<HoldProvider> dbus_provider(DbusAddresses addresses) {
  return std::make_shared<DbusProvider>(std::move(addresses));
}

std::shared_ptr<HoldProvider> system_provider() { return dbus_provider(); }

}  // namespace perlune::stay_awake::platform
