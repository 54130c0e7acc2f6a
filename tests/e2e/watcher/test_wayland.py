#!/usr/bin/env python3
"""End-to-end test of the watcher on a wlroots compositor: headless sway with
real Wayland windows focused in turn, input injected through sway, a
stand-in logind on a private system bus for the lock, a real
perlune-server, and the real watcher binary.

Needs PERLUNE_BUILD_DIR (bin/watcher, bin/watcher-test-window and
bin/perlune-server in it)."""
import os
import re
import signal
import subprocess
import sys

import harness
from harness import (LOG_SHAPE, Server, Sway, check, idle_values, private_bus, read, reap,
                     run_suite, start, start_service, tell, wait_for)

EDITOR = ("Quarterly plan \u2014 draft \u2713 (caf\u00e9)", "org.perlune.test.Editor")
MAIL = ("Inbox (3) \u2014 Mail", "org.perlune.test.Mail")
# Latin-1 bytes where UTF-8 belongs, and far longer than a reading keeps.
NOTES_TITLE = b"Caf\xe9 notes " + b"x" * 3000
NOTES_APP = "org.perlune.test.Notes"


def run(tmp):
    server = Server(tmp)
    sway = Sway(tmp)
    system_bus = private_bus(tmp, "system", kind="system")
    logind = start_service("standin_logind.py", [system_bus], system_bus, "the logind stand-in")

    for title, app in (EDITOR, MAIL):
        sway.window(title, app)
    sway.window(NOTES_TITLE, NOTES_APP)

    env = dict(sway.env, XDG_SESSION_TYPE="wayland", XDG_CURRENT_DESKTOP="sway",
               DBUS_SYSTEM_BUS_ADDRESS=system_bus)
    parent, pid, out, err = harness.start_watcher(tmp, "watcher", server.base, server.refresh, env)

    chosen = wait_for(lambda: re.search(r"desktop: Wayland session .*", read(out)),
                      "the line naming the desktop").group(0)
    check("front window from wlr-foreign-toplevel" in chosen and
          re.search(r"idle time from (ext-idle-notify-v1|org_kde_kwin_idle)", chosen),
          f"the backend is named: {chosen!r}")

    # Each window in turn, focused by the compositor: its title and app id.
    for title, app in (EDITOR, MAIL, EDITOR):
        sway.msg(f'[app_id="{app}"] focus')
        reading = server.wait_reading(lambda r: r["window_title"] == title,
                                      f"the reading of {app}")
        check(reading["process_name"] == app and reading["is_locked"] is False,
              f"{app}: title and app id reported ({reading['process_name']!r})")

    sway.msg(f'[app_id="{NOTES_APP}"] focus')
    notes = server.wait_reading(lambda r: r["process_name"] == NOTES_APP, "the notes reading")
    kept = notes["window_title"]
    check(kept.startswith("Caf\ufffd notes xxx") and len(kept.encode()) <= 1024,
          f"an invalid, long title is repaired and cut ({len(kept.encode())} bytes)")

    # Idle time grows while nothing happens and starts again after input.
    wait_for(lambda: idle_values(out) and idle_values(out)[-1] >= 3, "idle time growing")
    before = idle_values(out)
    sway.msg("seat", "seat0", "cursor", "move", "3", "3")
    after = wait_for(lambda: [v for v in idle_values(out)[len(before):] if v < before[-1]],
                     "the idle time starting again after input")
    check(after[0] < before[-1], f"input resets the idle time ({before[-1]} -> {after[0]})")

    lines = [l for l in read(out).splitlines() if l]
    odd = [l for l in lines if not harness.IDLE_LINE.match(l) and not LOG_SHAPE.match(l)]
    check(not odd, f"standard output holds only idle lines and log lines {odd[:3]}")
    check(EDITOR[0] not in read(out) + read(err), "window titles stay out of the log")
    parent.kill()
    parent.wait()
    check(reap(pid) == 0, "the watcher leaves with its parent")

    # The lock at the normal 30 s pace: a lock and an unlock are each read
    # when logind announces them, well before the next tick.
    sway.msg(f'[app_id="{EDITOR[1]}"] focus')
    parent, pid, out, err = harness.start_watcher(tmp, "locking", server.base, server.refresh,
                                                  env, interval=30)
    wait_for(lambda: server.recent() and server.recent()[0]["window_title"] == EDITOR[0]
                     and server.recent()[0], "the first reading at the slow pace")
    tell(logind, "lock")
    locked = server.wait_reading(lambda r: r["is_locked"], "a locked reading", limit=20)
    check(locked["window_title"] == "" and locked["process_name"] == "",
          "a locked screen reports no window")
    tell(logind, "unlock")
    unlocked = wait_for(lambda: (lambda rs: rs and not rs[0]["is_locked"] and
                                 rs[0]["recorded_at"] >= locked["recorded_at"] and rs[0])(
        server.recent()), "an unlocked reading", limit=20)
    check(unlocked["window_title"] == EDITOR[0], "unlocking brings the window back at once")
    # Each reading writes one idle line: the start, the lock, the unlock.
    readings = len(idle_values(out))
    check(readings == 3, f"one reading each for the start, the lock and the unlock ({readings})")

    # The session ends: the watcher says so and leaves on its own.
    sway.process.send_signal(signal.SIGTERM)
    sway.process.wait(timeout=30)
    code = parent.wait(timeout=30)
    check(code == 2, f"the watcher exits when the compositor goes (exit {code})")
    check("lost the desktop" in read(out) and "the desktop session ended" in read(out),
          "the lost compositor is logged")

    idle_notify_protocol(tmp, server)
    return 0


def idle_notify_protocol(tmp, server):
    """ext-idle-notify-v1, which the packaged sway predates, from a stand-in
    compositor that offers only it and a seat: no windows are listed there,
    and the watcher says so."""
    runtime = os.path.join(tmp, "idle-runtime")
    os.mkdir(runtime, 0o700)
    compositor = start([os.path.join(harness.BIN, "watcher-test-compositor"), "perlune-idle-0"],
                       env=dict(os.environ, XDG_RUNTIME_DIR=runtime), stdin=subprocess.PIPE,
                       stdout=subprocess.PIPE, text=True)
    if compositor.stdout.readline().strip() != "ready":
        raise RuntimeError("the stand-in compositor did not start")
    env = {"XDG_RUNTIME_DIR": runtime, "WAYLAND_DISPLAY": "perlune-idle-0",
           "XDG_SESSION_TYPE": "wayland"}
    parent, _, out, _ = harness.start_watcher(tmp, "idle-notify", server.base, server.refresh, env)
    chosen = wait_for(lambda: re.search(r"desktop: Wayland session .*", read(out)),
                      "the line naming the desktop").group(0)
    check("idle time from ext-idle-notify-v1" in chosen and "front window from nothing" in chosen,
          f"the idle protocol is named: {chosen!r}")
    wait_for(lambda: "front window unavailable: this desktop gives no way" in read(out),
             "the plain word that no window can be read")

    # The compositor's notices, not a guess, move the idle time.
    wait_for(lambda: len(idle_values(out)) >= 2, "idle lines")
    check(set(idle_values(out)) == {0}, "no idle time before the compositor says so")
    tell(compositor, "idle")
    wait_for(lambda: idle_values(out)[-1] >= 3, "idle time growing after the notice")
    count = len(idle_values(out))
    tell(compositor, "resume")
    wait_for(lambda: 0 in idle_values(out)[count:], "the idle time back at zero on input")
    parent.kill()
    parent.wait()


if __name__ == "__main__":
    sys.exit(run_suite("watcher e2e wayland", run, ("sway", "swaymsg", "dbus-daemon", "setpriv")))
