#!/usr/bin/env python3
"""End-to-end test of the watcher on KDE Plasma: the real KWin script run by
a KWin stand-in (KWin itself cannot run here) that loads it over D-Bus as
KWin does and runs it under Node with KWin's scripting objects, headless
sway for the Wayland connection and its idle protocol (org_kde_kwin_idle,
which KWin offers too), a real perlune-server, and the real watcher binary.

Needs PERLUNE_BUILD_DIR (bin/watcher, bin/kwin/ and bin/perlune-server in it)."""
import sys

import harness
from harness import (Server, Sway, ask, check, private_bus, read, run_suite, start_service, tell,
                     wait_for)


def run(tmp):
    server = Server(tmp)
    sway = Sway(tmp)
    bus = private_bus(tmp, "session")
    kwin = start_service("standin_kwin.py", [bus], bus, "the KWin stand-in")
    env = dict(sway.env, XDG_SESSION_TYPE="wayland", XDG_CURRENT_DESKTOP="KDE",
               DBUS_SESSION_BUS_ADDRESS=bus)
    parent, _, out, err = harness.start_watcher(tmp, "watcher", server.base, server.refresh, env)
    check("front window from a KWin script" in wait_for(lambda: read(out), "the first lines"),
          "KDE Plasma is recognised")
    wait_for(lambda: ask(kwin, "loaded") == "1", "the script loaded into KWin")

    first, renamed = "Konsole \u2014 ~/plan", "Konsole \u2014 ~/notes \u2713"
    tell(kwin, f"activate\t{first}\torg.kde.konsole")
    reading = server.wait_reading(lambda r: r["window_title"] == first, "the active window")
    check(reading["process_name"] == "org.kde.konsole", "the app is named")
    tell(kwin, f"caption\t{renamed}")
    server.wait_reading(lambda r: r["window_title"] == renamed, "the new caption")
    tell(kwin, "none")
    wait_for(lambda: (lambda rs: rs and rs[0]["window_title"] == "" and
                      rs[0]["process_name"] == "")(server.recent()), "no active window")

    # Only KWin may say which window is in front.
    check(ask(kwin, "rogue\tRogue window") == "refused", "a call from another program is refused")
    tell(kwin, f"activate\t{first}\torg.kde.konsole")
    server.wait_reading(lambda r: r["window_title"] == first, "the window after the rogue call")
    check(all(r["window_title"] != "Rogue window" for r in server.recent()),
          "the rogue window is never reported")

    # KWin restarts (here as KWin 5): its scripts are gone, so the watcher
    # loads the script again and the KWin 5 names work too.
    kwin.terminate()
    kwin.wait()
    kwin = start_service("standin_kwin.py", [bus, "--kwin5"], bus, "KWin 5 stand-in")
    wait_for(lambda: ask(kwin, "loaded") == "1", "the script loaded into the new KWin")
    tell(kwin, "activate\tDolphin\torg.kde.dolphin")
    reading = server.wait_reading(lambda r: r["window_title"] == "Dolphin", "KWin 5's window")
    check(reading["process_name"] == "org.kde.dolphin", "KWin 5's resource class is the program")
    check(first not in read(out) + read(err), "window titles stay out of the log")
    parent.kill()
    parent.wait()
    return 0


if __name__ == "__main__":
    sys.exit(run_suite("watcher e2e kde", run, ("sway", "node", "dbus-daemon", "setpriv")))
