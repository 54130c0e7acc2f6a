"""Stand-in for logind on a private system bus, for the watcher suites: owns
org.freedesktop.login1, answers GetSession("auto") with one session object
and that session's LockedHint, and for each line "lock" or "unlock" on
standard input changes the hint and announces it with PropertiesChanged, as
logind does. Answers "done" to each line."""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

MANAGER = "org.freedesktop.login1.Manager"
SESSION = "org.freedesktop.login1.Session"
PROPS = "org.freedesktop.DBus.Properties"
SESSION_PATH = "/org/freedesktop/login1/session/c7"


class Manager(dbus.service.Object):
    @dbus.service.method(MANAGER, in_signature="s", out_signature="o")
    def GetSession(self, name):
        if name != "auto":
            raise dbus.exceptions.DBusException("No session " + name,
                                                name="org.freedesktop.login1.NoSuchSession")
        return dbus.ObjectPath(SESSION_PATH)


class Session(dbus.service.Object):
    locked = False

    def properties(self):
        return {"Id": "c7", "LockedHint": dbus.Boolean(self.locked)}

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface != SESSION or name not in self.properties():
            raise dbus.exceptions.DBusException("Unknown property",
                                                name="org.freedesktop.DBus.Error.UnknownProperty")
        return self.properties()[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties() if interface == SESSION else {}

    @dbus.service.signal(PROPS, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass


def on_line(source, _condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    session.locked = line.strip() == "lock"
    session.PropertiesChanged(SESSION, {"LockedHint": dbus.Boolean(session.locked)}, [])
    print("done", flush=True)
    return True


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
Manager(bus, "/org/freedesktop/login1")
session = Session(bus, SESSION_PATH)
name = dbus.service.BusName("org.freedesktop.login1", bus)
loop = GLib.MainLoop()
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_line)
print("ready", flush=True)
loop.run()
