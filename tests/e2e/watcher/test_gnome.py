#!/usr/bin/env python3
"""End-to-end test of the watcher on GNOME: a real Mutter (headless, Wayland)
for the idle time, a stand-in for GNOME Shell with the Perlune extension
(the extension runs only inside a full gnome-shell, which cannot run here)
for the front window and the screensaver, a real perlune-server, and the
real watcher binary. Without a desktop it knows, the watcher says plainly
that the front window cannot be read.

Needs PERLUNE_BUILD_DIR (bin/watcher and bin/perlune-server in it)."""
import json
import os
import subprocess
import sys

import harness
from harness import (HERE, IDLE_MONITOR, Server, check, idle_values, private_bus, read, run_suite,
                     start_mutter, start_service, tell, wait_for)

NO_WINDOW = "this desktop gives no way to read the front window"


def input_arrives(bus):
    subprocess.run(["dbus-send", f"--bus={bus}", "--print-reply", *IDLE_MONITOR,
                    "org.gnome.Mutter.IdleMonitor.ResetIdletime"], check=True,
                   capture_output=True)


EXTENSION = os.path.join(HERE, "..", "..", "..", "packaging", "gnome-shell",
                         "front-window@perlune.app", "extension.js")


def extension_answers():
    """The real extension under Node with GNOME Shell's objects: it owns the
    name the watcher asks, on the shell's own connection, and answers Get
    with the reply the watcher reads."""
    long_title = "\u00e9" * 5000
    cases = [
        ("no focused window", None, [False, "", ""]),
        ("the app id without .desktop",
         {"title": "Plan", "wm_class": "gedit", "app": "org.gnome.TextEditor.desktop"},
         [True, "Plan", "org.gnome.TextEditor"]),
        ("no app: the window class", {"title": "Plan", "wm_class": "gedit", "app": None},
         [True, "Plan", "gedit"]),
        ("no title and no class", {"title": None, "wm_class": None, "app": None}, [True, "", ""]),
        ("a long title cut", {"title": long_title, "wm_class": "x", "app": None},
         [True, long_title[:4096], "x"]),
    ]
    host = subprocess.run(
        ["node", "--no-warnings", "--experimental-vm-modules",
         os.path.join(HERE, "gnome_extension_host.mjs"), EXTENSION],
        input="".join(json.dumps(window) + "\n" for _, window, _ in cases), capture_output=True,
        text=True, timeout=60)
    lines = host.stdout.splitlines()
    if host.returncode != 0 or len(lines) != len(cases) + 1:
        raise RuntimeError(f"the extension did not run: {host.stderr[-2000:]}")
    setup = json.loads(lines[0])
    check(setup == {"name": "org.perlune.FrontWindow", "path": "/org/perlune/FrontWindow",
                    "out": "bss"}, f"the extension serves what the watcher asks {setup}")
    for (what, _, expected), line in zip(cases, lines[1:]):
        check(json.loads(line) == expected, f"extension: {what}")


def run(tmp):
    extension_answers()
    server = Server(tmp)
    bus = private_bus(tmp, "session")
    system_bus = private_bus(tmp, "system", kind="system")  # no logind: the screensaver answers
    env = dict(start_mutter(tmp, bus), DBUS_SYSTEM_BUS_ADDRESS=system_bus)

    # A desktop the watcher does not know: idle time from Mutter, and one
    # plain line that the front window cannot be read.
    parent, _, out, _ = harness.start_watcher(tmp, "unknown", server.base, server.refresh, env)
    wait_for(lambda: len(idle_values(out)) >= 3, "idle lines")
    check("front window from nothing" in read(out) and
          "idle time from org.gnome.Mutter.IdleMonitor" in read(out), "the sources are named")
    check(read(out).count(NO_WINDOW) == 1, "the missing front window is said once, plainly")
    reading = server.wait_reading(lambda r: True, "a reading")
    check(reading["window_title"] == "" and reading["process_name"] == "",
          "no window is made up")
    parent.kill()
    parent.wait()

    # GNOME: the extension names the window, Mutter counts the idle time.
    shell = start_service("standin_gnome_shell.py", [bus], bus, "the GNOME Shell stand-in")
    env["XDG_CURRENT_DESKTOP"] = "ubuntu:GNOME"
    parent, _, out, err = harness.start_watcher(tmp, "gnome", server.base, server.refresh, env)
    check("front window from the Perlune GNOME Shell extension" in
          wait_for(lambda: read(out), "the first log lines"), "GNOME is recognised")
    title = "Plan \u2014 draft \u2713"
    tell(shell, f"window\t{title}\torg.gnome.TextEditor")
    reading = server.wait_reading(lambda r: r["window_title"] == title, "the extension's window")
    check(reading["process_name"] == "org.gnome.TextEditor", "the app id is the program")
    tell(shell, "big")
    big = server.wait_reading(lambda r: r["process_name"] == "org.example.Big", "a huge title")
    check(big["window_title"].startswith("\u00e9\u00e9") and len(big["window_title"].encode()) <=
          1024, f"a megabyte title is cut ({len(big['window_title'].encode())} bytes)")

    wait_for(lambda: idle_values(out)[-1] >= 3, "idle time growing")
    before = idle_values(out)
    input_arrives(bus)
    after = wait_for(lambda: [v for v in idle_values(out)[len(before):] if v < before[-1]],
                     "the idle time starting again")
    check(after[0] < before[-1], f"input resets the idle time ({before[-1]} -> {after[0]})")

    # Another program taking the extension's name is not believed.
    tell(shell, "release")
    start_service("standin_gnome_shell.py", [bus, "--impostor"], bus, "the impostor")
    wait_for(lambda: "is not served by GNOME Shell" in read(out), "the impostor refused")
    later = server.wait_reading(lambda r: r["window_title"] == "", "a reading without a window")
    check(later["process_name"] == "", "the impostor's window is not reported")
    check(all(r["window_title"] != "Impostor" for r in server.recent()),
          "no reading carries the impostor's title")
    check(title not in read(out) + read(err), "window titles stay out of the log")
    parent.kill()
    parent.wait()

    # The screensaver's announcement is read at once, at the normal pace too.
    parent, _, out, _ = harness.start_watcher(tmp, "locking", server.base, server.refresh, env,
                                              interval=30)
    wait_for(lambda: len(idle_values(out)) == 1, "the first reading at the slow pace")
    tell(shell, "lock")
    server.wait_reading(lambda r: r["is_locked"], "a locked reading", limit=20)
    tell(shell, "unlock")
    wait_for(lambda: len(idle_values(out)) == 3, "a reading for the unlock", limit=20)
    check(not server.recent()[0]["is_locked"], "unlocking is read at once")
    parent.kill()
    parent.wait()
    return 0


if __name__ == "__main__":
    sys.exit(run_suite("watcher e2e gnome", run, ("mutter", "dbus-daemon", "dbus-send", "node")))
