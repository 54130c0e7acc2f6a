"""Stand-in for KWin on a private session bus given as the first argument:
owns org.kde.KWin and serves org.kde.kwin.Scripting on /Scripting. start()
runs each loaded script under Node (kwin_script_host.mjs) and places the
script's callDBus calls on the bus from this connection, as KWin would.
With --kwin5 the script sees KWin 5's workspace.

Lines on standard input, each answered "done" (or as said):
  activate<TAB>caption<TAB>app   a window becomes the active one
  caption<TAB>caption            the active window's caption changes
  none                           no window is active
  rogue<TAB>caption              another program calls the watcher with this
                                 window; answers "refused" or "accepted"
  loaded                         answers the number of scripts loaded so far"""
import json
import os
import subprocess
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTING = "org.kde.kwin.Scripting"
SIGNATURES = {bool: "b", str: "s", int: "i"}


class Scripting(dbus.service.Object):
    scripts = {}
    loads = 0
    host = None

    @dbus.service.method(SCRIPTING, in_signature="ss", out_signature="i")
    def loadScript(self, path, plugin):
        if plugin in self.scripts or not os.path.isfile(path):
            return -1
        self.scripts[plugin] = str(path)
        self.loads += 1
        return len(self.scripts)

    @dbus.service.method(SCRIPTING, in_signature="s", out_signature="b")
    def unloadScript(self, plugin):
        return self.scripts.pop(plugin, None) is not None

    @dbus.service.method(SCRIPTING, in_signature="", out_signature="")
    def start(self):
        if self.host is not None or not self.scripts:
            return
        args = ["node", os.path.join(HERE, "kwin_script_host.mjs"),
                next(iter(self.scripts.values()))]
        if "--kwin5" in sys.argv:
            args.append("--kwin5")
        self.host = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, bufsize=1)
        GLib.io_add_watch(self.host.stdout, GLib.IO_IN | GLib.IO_HUP, on_host_output)


def place_call(bus_connection, call):
    signature = "".join(SIGNATURES[type(a)] for a in call["args"])
    bus_connection.call_blocking(call["service"], call["path"], call["interface"],
                                 call["method"], signature, call["args"])


pending = b""


def on_host_output(source, _condition):
    # Read what is there, not a line: a buffered reader would keep a second
    # line where the main loop never looks.
    global pending
    chunk = os.read(source.fileno(), 65536)
    if not chunk:
        return False
    pending += chunk
    *lines, pending = pending.split(b"\n")
    for line in lines:
        message = json.loads(line)
        if message.get("ack"):
            print("done", flush=True)
            continue
        try:
            place_call(bus, message)
        except dbus.exceptions.DBusException as e:
            print(f"call failed: {e}", file=sys.stderr, flush=True)
    return True


def on_line(source, _condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    fields = line.rstrip("\n").split("\t")
    if fields[0] == "loaded":
        print(scripting.loads, flush=True)
        return True
    if fields[0] == "rogue":
        rogue = dbus.bus.BusConnection(sys.argv[1])
        try:
            place_call(rogue, {"service": "org.perlune.Watcher", "path": "/org/perlune/Watcher",
                               "interface": "org.perlune.Watcher", "method": "FrontWindow",
                               "args": [True, fields[1], "org.example.Rogue"]})
            print("accepted", flush=True)
        except dbus.exceptions.DBusException:
            print("refused", flush=True)
        rogue.close()
        return True
    commands = {"activate": lambda: {"do": "activate", "caption": fields[1], "app": fields[2]},
                "caption": lambda: {"do": "caption", "caption": fields[1]},
                "none": lambda: {"do": "none"}}
    scripting.host.stdin.write(json.dumps(commands[fields[0]]()) + "\n")
    scripting.host.stdin.flush()  # "done" follows the host's acknowledgement
    return True


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
scripting = Scripting(bus, "/Scripting")
name = dbus.service.BusName("org.kde.KWin", bus)
loop = GLib.MainLoop()
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_line)
print("ready", flush=True)
loop.run()
