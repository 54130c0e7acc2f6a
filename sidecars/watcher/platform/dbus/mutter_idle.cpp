#include "sidecars/watcher/platform/dbus/mutter_idle.hpp"

namespace perlune::watcher::dbus {

Result<double> MutterIdle::idle_seconds() {
  auto reply =
      bus_.call("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                "org.gnome.Mutter.IdleMonitor", "GetIdletime", nullptr, G_VARIANT_TYPE("(t)"));
  if (!reply) return fail("GNOME idle monitor: " + reply.error());
  guint64 ms = 0;
  g_variant_get(*reply, "(t)", &ms);
  g_variant_unref(*reply);
  return static_cast<double>(ms) / 1000.0;
}

}  // namespace perlune::watcher::dbus
