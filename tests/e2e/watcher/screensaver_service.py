"""A desktop screensaver service on a private session bus, for the watcher
end-to-end suite: GetActive answers whether the flag file given as the only
argument exists."""
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

FLAG = sys.argv[1]
IFACE = "org.freedesktop.ScreenSaver"


class ScreenSaver(dbus.service.Object):
    @dbus.service.method(IFACE, in_signature="", out_signature="b")
    def GetActive(self):
        return os.path.exists(FLAG)


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
ScreenSaver(bus, "/org/freedesktop/ScreenSaver")
name = dbus.service.BusName(IFACE, bus)
print("ready", flush=True)
GLib.MainLoop().run()
