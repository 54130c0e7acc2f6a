"""Stand-in for GNOME Shell with the Perlune extension enabled, on a private
session bus given as the first argument: one connection owns org.gnome.Shell
and org.perlune.FrontWindow and answers Get the way the extension does, and
serves org.gnome.ScreenSaver. With --impostor it owns only
org.perlune.FrontWindow, as another program might.

Lines on standard input, each answered "done":
  window<TAB>title<TAB>app id   the front window
  none                          no window in front
  big                           a front window with a title of over a megabyte
  release                       gives up org.perlune.FrontWindow
  lock / unlock                 the screensaver's state, announced by ActiveChanged"""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

FRONT = "org.perlune.FrontWindow"
SAVER = "org.gnome.ScreenSaver"


class FrontWindow(dbus.service.Object):
    window = (True, "Impostor", "org.example.Impostor")

    @dbus.service.method(FRONT, in_signature="", out_signature="bss")
    def Get(self):
        return self.window


class ScreenSaver(dbus.service.Object):
    active = False

    @dbus.service.method(SAVER, in_signature="", out_signature="b")
    def GetActive(self):
        return self.active

    @dbus.service.signal(SAVER, signature="b")
    def ActiveChanged(self, active):
        pass


def on_line(source, _condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    fields = line.rstrip("\n").split("\t")
    if fields[0] == "window":
        front.window = (True, fields[1], fields[2])
    elif fields[0] == "none":
        front.window = (False, "", "")
    elif fields[0] == "big":
        front.window = (True, "\u00e9" * 600000, "org.example.Big")
    elif fields[0] == "release":
        bus.release_name(FRONT)
    elif fields[0] in ("lock", "unlock"):
        saver.active = fields[0] == "lock"
        saver.ActiveChanged(saver.active)
    print("done", flush=True)
    return True


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
front = FrontWindow(bus, "/org/perlune/FrontWindow")
if "--impostor" not in sys.argv:
    front.window = (False, "", "")
    saver = ScreenSaver(bus, "/org/gnome/ScreenSaver")
    names = [dbus.service.BusName(n, bus) for n in ("org.gnome.Shell", SAVER)]
front_name = dbus.service.BusName(FRONT, bus)
loop = GLib.MainLoop()
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_line)
print("ready", flush=True)
loop.run()
