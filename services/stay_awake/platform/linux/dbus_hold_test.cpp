// The Linux power hold against real D-Bus daemons started here, with small
// stand-ins for the session manager and logind on them.
#include "services/stay_awake/platform/linux/dbus_hold.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "host/sidecar/sidecar.hpp"

namespace perlune::stay_awake::platform {
namespace {

namespace fs = std::filesystem;

// A private message bus daemon for the length of a test.
class Bus {
 public:
  // The daemon prints its address as its first line of output. Waits up to 30 seconds for that
  // line or for the process to end; after a failure the address stays empty, which the tests
  // check.
  Bus() {
    auto child = host::sidecar::spawn(
        host::sidecar::Command{
            "/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address=1"}, {}},
        [this](host::sidecar::Event e) {
          // The handler and the waiting test share address_ and closed_, so both go through the
          // lock.
          std::lock_guard lock(mutex_);
          if (e.kind == host::sidecar::Event::Kind::Stdout && address_.empty()) address_ = e.line;
          if (e.kind == host::sidecar::Event::Kind::Closed) closed_ = true;
          changed_.notify_all();
        });
    if (!child) {
      ADD_FAILURE() << "dbus-daemon: " << child.error();
      return;
    }
    child_ = std::move(child.value());
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return !address_.empty() || closed_; });
  }
  // Waits for the Closed event after the kill, because the handler uses this object's mutex and
  // fields until then.
  ~Bus() {
    if (!child_) return;
    (void)child_->kill();
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return closed_; });
  }
  std::string address() {
    std::lock_guard lock(mutex_);
    return address_;
  }

 private:
  std::unique_ptr<host::sidecar::Child> child_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string address_;
  bool closed_ = false;
};

// The signatures must match what the provider sends and expects, since GLib checks incoming calls
// against this description before on_call sees them.
const char* kGnomeXml = R"(<node><interface name="org.gnome.SessionManager">
  <method name="Inhibit"><arg type="s" direction="in"/><arg type="u" direction="in"/>
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="u" direction="out"/></method>
  <method name="Uninhibit"><arg type="u" direction="in"/></method>
</interface></node>)";

const char* kLogindXml = R"(<node><interface name="org.freedesktop.login1.Manager">
  <method name="Inhibit"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="h" direction="out"/></method>
</interface></node>)";

// Serves one object under one well-known name on its own thread.
class FakeService {
 public:
  // One recorded call, its arguments sorted by type and in order within each: ("Perlune", 0,
  // reason, 4) becomes text {"Perlune", reason} and numbers {0, 4}. Other types are left out.
  struct Call {
    std::string method;
    std::vector<std::string> text;
    std::vector<guint32> numbers;
  };

  FakeService(std::string address, std::string name, std::string path, const char* xml)
      : address_(std::move(address)), name_(std::move(name)), path_(std::move(path)), xml_(xml) {
    // The pipe has to exist before the thread starts, because on_call hands out its writing end.
    if (::pipe(inhibit_pipe_) != 0) ADD_FAILURE() << "pipe";
    thread_ = std::thread([this] { serve(); });
    // ready_ is set whether or not the setup worked, so a failure does not use up the wait. Tests
    // ask ok() for the outcome.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return ready_; });
  }
  // The loop is stopped and the thread joined before the pipe is closed, so no call can still be
  // using the descriptors.
  ~FakeService() {
    if (loop_ != nullptr) g_main_loop_quit(loop_);
    thread_.join();
    for (int fd : inhibit_pipe_) {
      if (fd >= 0) ::close(fd);
    }
  }

  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The reading end of the pipe whose writing end logind hands out.
  int inhibitor_reader() const { return inhibit_pipe_[0]; }
  // Read without the lock: the serving thread writes it before it sets ready_, which the
  // constructor waits for.
  bool ok() const { return ok_; }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                      gpointer self_ptr) {
    auto* self = static_cast<FakeService*>(self_ptr);
    Call call{method, {}, {}};
    GVariantIter iter;
    g_variant_iter_init(&iter, params);
    while (GVariant* child = g_variant_iter_next_value(&iter)) {
      if (g_variant_is_of_type(child, G_VARIANT_TYPE_STRING)) {
        call.text.emplace_back(g_variant_get_string(child, nullptr));
      } else if (g_variant_is_of_type(child, G_VARIANT_TYPE_UINT32)) {
        call.numbers.push_back(g_variant_get_uint32(child));
      }
      g_variant_unref(child);
    }
    {
      // Recorded before the reply goes out, so a client whose synchronous call has returned will
      // find it in calls().
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(call);
    }
    const std::string m = method;
    // The served name decides what Inhibit returns: a cookie for the session manager, a descriptor
    // for logind. The test expects the 42 back in Uninhibit.
    if (self->name_ == "org.gnome.SessionManager" && m == "Inhibit") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 42u));
    } else if (m == "Inhibit") {
      GUnixFDList* fds = g_unix_fd_list_new();
      // Appending duplicates the descriptor, so the list has its own copy and this end can be
      // closed below.
      const gint index = g_unix_fd_list_append(fds, self->inhibit_pipe_[1], nullptr);
      g_dbus_method_invocation_return_value_with_unix_fd_list(invocation,
                                                              g_variant_new("(h)", index), fds);
      g_object_unref(fds);
      ::close(self->inhibit_pipe_[1]);  // the caller's copy is now the only one
      // Keeps the destructor from closing the same number again.
      self->inhibit_pipe_[1] = -1;
    } else {
      // No value means an empty reply, as Uninhibit is described.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  void serve() {
    GMainContext* context = g_main_context_new();
    // GDBus delivers method calls to the context that is the thread's default when the object is
    // registered, so this must come first for on_call to run in the loop below.
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // Stays null if the connection or the description failed. The setup is then skipped, but the
    // loop still starts, so construction and destruction work the same way.
    GDBusNodeInfo* node = conn ? g_dbus_node_info_new_for_xml(xml_, &error) : nullptr;
    if (node != nullptr) {
      static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
      // Registered before the name is requested, so whoever sees the name already finds the object
      // behind it.
      g_dbus_connection_register_object(conn, path_.c_str(), node->interfaces[0], &vtable, this,
                                        nullptr, &error);
      // Flag 4 asks the bus not to queue the request behind another owner.
      GVariant* reply = g_dbus_connection_call_sync(
          conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", name_.c_str(), 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      if (reply != nullptr) {
        ok_ = true;
        g_variant_unref(reply);
      }
    }
    if (error != nullptr) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
    // Created before ready_ is set, because the destructor needs loop_ to stop this thread.
    loop_ = g_main_loop_new(context, FALSE);
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    changed_.notify_all();
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (conn != nullptr) {
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::string address_, name_, path_;
  const char* xml_;
  int inhibit_pipe_[2] = {-1, -1};
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool ok_ = false;
  std::vector<Call> calls_;
};

// Whether every writer of the pipe is gone, waiting up to `wait_ms` for it.
bool closed(int fd, int wait_ms) {
  // Nothing is ever written to the pipe, so poll reports only the hang-up after the last writing
  // end closes. While one is open it times out and the result is false; a wait of 0 just checks
  // the present state.
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, wait_ms) == 1 && (p.revents & (POLLHUP | POLLIN)) != 0;
}

const std::string kReason = "Perlune is listening for nudges";

TEST(DbusHold, UsesTheSessionManagerWhenItIsOnTheSessionBus) {
  Bus session;
  ASSERT_FALSE(session.address().empty());
  FakeService gnome(session.address(), "org.gnome.SessionManager", "/org/gnome/SessionManager",
                    kGnomeXml);
  ASSERT_TRUE(gnome.ok());
  // The system bus address leads nowhere, so a hold can only come from the session manager.
  auto provider = dbus_provider({session.address(), "unix:path=/nonexistent/system_bus"});

  auto hold = provider->acquire(kReason);
  ASSERT_TRUE(hold.ok()) << hold.error();
  auto calls = gnome.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "Inhibit");
  EXPECT_EQ(calls[0].text, (std::vector<std::string>{"Perlune", kReason}));
  EXPECT_EQ(calls[0].numbers, (std::vector<guint32>{0u, 4u}));  // no window; suspend only

  // Destroying the hold waits for the reply to Uninhibit, so the call is already recorded on the
  // next line.
  hold.value().reset();
  calls = gnome.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].method, "Uninhibit");
  EXPECT_EQ(calls[1].numbers, (std::vector<guint32>{42u}));
}

TEST(DbusHold, FallsBackToLogindAndReleasesByClosingItsDescriptor) {
  Bus session;
  // The session bus runs but nobody owns the GNOME name on it, which is the case that leads to
  // logind.
  Bus system;
  ASSERT_FALSE(session.address().empty());
  ASSERT_FALSE(system.address().empty());
  FakeService logind(system.address(), "org.freedesktop.login1", "/org/freedesktop/login1",
                     kLogindXml);
  ASSERT_TRUE(logind.ok());
  auto provider = dbus_provider({session.address(), system.address()});

  auto hold = provider->acquire(kReason);
  ASSERT_TRUE(hold.ok()) << hold.error();
  const auto calls = logind.calls();
  ASSERT_EQ(calls.size(), 1u);
  // Idle only: a suspend by hand or by the lid still goes through.
  EXPECT_EQ(calls[0].text, (std::vector<std::string>{"idle", "Perlune", kReason, "block"}));
  // The hold's descriptor is still open, so the pipe must not have hung up yet.
  EXPECT_FALSE(closed(logind.inhibitor_reader(), 0));
  hold.value().reset();
  // Allows up to ten seconds for the last copy of the descriptor to go away.
  EXPECT_TRUE(closed(logind.inhibitor_reader(), 10000));
}

// The error joins the trouble on both buses. First the session bus works but has no manager, then
// neither bus can be reached, and the first half of the text changes accordingly.
TEST(DbusHold, NoPowerManagerAnywhereIsAnError) {
  Bus session;
  ASSERT_FALSE(session.address().empty());
  auto provider = dbus_provider({session.address(), "unix:path=/nonexistent/system_bus"});
  auto hold = provider->acquire(kReason);
  ASSERT_FALSE(hold.ok());
  EXPECT_NE(hold.error().find("no session manager on the session bus"), std::string::npos)
      << hold.error();
  EXPECT_NE(hold.error().find("no system bus"), std::string::npos) << hold.error();

  auto nothing =
      dbus_provider({"unix:path=/nonexistent/session_bus", "unix:path=/nonexistent/system_bus"})
          ->acquire(kReason);
  ASSERT_FALSE(nothing.ok());
  EXPECT_NE(nothing.error().find("no session bus"), std::string::npos) << nothing.error();
}

}  // namespace
}  // namespace perlune::stay_awake::platform
