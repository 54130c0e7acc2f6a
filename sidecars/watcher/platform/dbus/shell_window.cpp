#include "sidecars/watcher/platform/dbus/shell_window.hpp"

namespace perlune::watcher::dbus {

Result<void> ShellWindow::read_front_window(Reading& reading) {
  auto shell = bus_.owner_of("org.gnome.Shell");
  if (!shell) return fail("GNOME Shell is not on the session bus: " + shell.error());
  auto extension = bus_.owner_of(kShellWindowName);
  if (!extension)
    return fail(
        "the Perlune GNOME Shell extension is not enabled (gnome-extensions enable "
        "front-window@perlune.app)");
  if (*extension != *shell) return fail("org.perlune.FrontWindow is not served by GNOME Shell");

  // Asked by unique name: the answer comes from the process just checked.
  auto reply = bus_.call(extension->c_str(), "/org/perlune/FrontWindow", kShellWindowName, "Get",
                         nullptr, G_VARIANT_TYPE("(bss)"));
  if (!reply) return fail("the GNOME Shell extension did not answer: " + reply.error());
  gboolean has_window = FALSE;
  const gchar* title = nullptr;
  const gchar* app = nullptr;
  g_variant_get(*reply, "(b&s&s)", &has_window, &title, &app);
  if (has_window) {
    reading.window_title = title;
    reading.process_name = app;
  }
  g_variant_unref(*reply);
  return {};
}

}  // namespace perlune::watcher::dbus
