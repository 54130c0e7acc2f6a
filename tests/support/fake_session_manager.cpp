// A stand-in for the desktop session manager's inhibitor on the session bus,
// for the desktop suite: it records every Inhibit and Uninhibit call, one a
// line, in the file named by its only argument, and prints "ready" once it
// owns its name. Runs until killed.
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

const char* kXml = R"(<node><interface name="org.gnome.SessionManager">
  <method name="Inhibit"><arg type="s" direction="in"/><arg type="u" direction="in"/>
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="u" direction="out"/></method>
  <method name="Uninhibit"><arg type="u" direction="in"/></method>
</interface></node>)";

std::string g_record;

void record(const std::string& line) {
  if (FILE* f = std::fopen(g_record.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  const std::string name = method;
  if (name == "Inhibit") {
    const gchar* app = nullptr;
    const gchar* reason = nullptr;
    guint32 xid = 0, flags = 0;
    g_variant_get(params, "(&su&su)", &app, &xid, &reason, &flags);
    record("Inhibit " + std::string(app) + " " + std::to_string(flags) + " " + reason);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
  } else {
    guint32 cookie = 0;
    g_variant_get(params, "(u)", &cookie);
    record("Uninhibit " + std::to_string(cookie));
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

void on_lost(GDBusConnection*, const gchar*, gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fake_session_manager RECORD_FILE\n");
    return 2;
  }
  g_record = argv[1];
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, &error);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  if (g_dbus_connection_register_object(bus, "/org/gnome/SessionManager", node->interfaces[0],
                                        &vtable, nullptr, nullptr, &error) == 0) {
    std::fprintf(stderr, "cannot register: %s\n", error->message);
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(bus, "org.gnome.SessionManager", G_BUS_NAME_OWNER_FLAGS_NONE,
                               on_name, on_lost, loop, nullptr);
  g_main_loop_run(loop);
  return 0;
}
