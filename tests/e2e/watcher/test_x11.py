#!/usr/bin/env python3
"""End-to-end test of the watcher on X11: a real X server (Xvfb), a real
window, a real perlune-server, and the real watcher binary started the way
the desktop application starts it (environment in, idle lines out, parent pid
watched).

Needs PERLUNE_BUILD_DIR (bin/watcher and bin/perlune-server in it)."""
import ctypes
import os
import re
import shutil
import subprocess
import sys

from harness import (HERE, LOG_SHAPE, WATCHER, Server, check, log, read, reap, run_suite, start,
                     wait_for)
import harness

TITLE = "Quarterly plan \u2014 draft \u2713 (caf\u00e9)"
TOKEN_SHAPE = re.compile(r"^@idle \d+$")


def start_watcher(tmp, name, display, base, token, bus=None):
    extra = {"DISPLAY": display}
    if bus:
        extra["DBUS_SESSION_BUS_ADDRESS"] = bus
    return harness.start_watcher(tmp, name, base, token, extra)


def set_active_window(display, window):
    """Publishes (or with None withdraws) _NET_ACTIVE_WINDOW on the root
    window, as an EWMH window manager does."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                  ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    x.XDeleteProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError("cannot open the display to set _NET_ACTIVE_WINDOW")
    root = x.XDefaultRootWindow(dpy)
    atom = x.XInternAtom(dpy, b"_NET_ACTIVE_WINDOW", 0)
    if window is None:
        x.XDeleteProperty(dpy, root, atom)
    else:
        value = ctypes.c_ulong(window)
        XA_WINDOW, PropModeReplace = 33, 0
        x.XChangeProperty(dpy, root, atom, XA_WINDOW, 32, PropModeReplace, ctypes.byref(value), 1)
    x.XCloseDisplay(dpy)  # flushes


def run(tmp):
    # A real X server of our own, on a display number it picks itself.
    read_fd, write_fd = os.pipe()
    xvfb = start(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24", "-nolisten",
                  "tcp"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    if not number:
        log("FAIL: Xvfb did not start")
        return 1
    display = f":{number}"
    xenv = dict(os.environ, DISPLAY=display)
    log(f"Xvfb on {display}")

    # A real server with a fresh database.
    server = Server(tmp)
    api, base, access, refresh = server.api, server.base, server.access, server.refresh

    # A real window with a known title, holding the input focus. Its program
    # runs under its own name ("plan-editor") while its X resource name says
    # "notes-instance", so the two ways of naming it can be told apart.
    program = os.path.join(tmp, "plan-editor")
    os.symlink(shutil.which("xmessage"), program)
    editor = start([program, "-name", "notes-instance", "-title", "watcher-e2e-window",
                    "watching this window"], env=xenv, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    win = subprocess.run(["xdotool", "search", "--sync", "--name", "watcher-e2e-window"],
                         env=xenv, capture_output=True, text=True, timeout=30).stdout.split()[0]
    xprop = lambda *args: subprocess.run(["xprop", "-id", win, *args], env=xenv, check=True)
    xprop("-f", "_NET_WM_NAME", "8u", "-set", "_NET_WM_NAME", TITLE)
    xprop("-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID", str(editor.pid))
    subprocess.run(["xdotool", "windowfocus", "--sync", win], env=xenv, check=True, timeout=30)

    # A private session bus with a screensaver service whose answer the
    # suite controls (no logind here, so the watcher falls back to it).
    bus_proc = start(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    bus = bus_proc.stdout.readline().strip()
    lock_flag = os.path.join(tmp, "locked")
    saver = start(["/usr/bin/python3", os.path.join(HERE, "screensaver_service.py"), lock_flag],
                  env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus), stdout=subprocess.PIPE,
                  text=True)
    if saver.stdout.readline().strip() != "ready":
        log("FAIL: the screensaver service did not start (python3-dbus and python3-gi needed)")
        return 1

    # The watcher, as the application starts it.
    parent, pid, out, err = start_watcher(tmp, "watcher", display, base, refresh, bus=bus)

    def seen():
        status, recent = api.call("GET", "/activity/recent", token=access)
        if status != 200:
            return None
        return next((r for r in recent if r.get("window_title") == TITLE), None)

    reading = wait_for(seen, "the window's reading on the server")
    check(reading["process_name"] == "plan-editor",
          f"program name from the window's process ({reading['process_name']!r})")
    check(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.0+)?Z", reading["recorded_at"])
          is not None,
          f"reading time is ISO-8601 UTC ({reading['recorded_at']})")
    check(isinstance(reading["idle_seconds"], (int, float)) and reading["idle_seconds"] >= 0,
          "idle seconds reported")
    check(reading["is_locked"] is False, "screen reported unlocked")

    # Renamed by a tool that writes UTF-8 under the STRING type, and without
    # a pid: the new title shows, named by the window's resource name.
    renamed = "Inbox (3) \u2014 Mail"
    xprop("-remove", "_NET_WM_PID")
    subprocess.run(["xdotool", "set_window", "--name", renamed, win], env=xenv, check=True)
    later = wait_for(lambda: next((r for r in api.call("GET", "/activity/recent", token=access)[1]
                                   if r["window_title"] == renamed), None), "renamed window")
    check(later["process_name"] == "notes-instance",
          f"program name from WM_CLASS without a pid ({later['process_name']!r})")

    # Locked: the reading says so and names no window; unlocked again: the
    # window is back.
    open(lock_flag, "w").close()
    locked = wait_for(lambda: next((r for r in api.call("GET", "/activity/recent", token=access)[1]
                                    if r["is_locked"]), None), "a locked reading")
    check(locked["window_title"] == "" and locked["process_name"] == "",
          "a locked screen reports no window")
    os.remove(lock_flag)
    wait_for(lambda: (lambda rs: rs and not rs[0]["is_locked"] and rs[0]["window_title"] == renamed)(
        api.call("GET", "/activity/recent", token=access)[1]), "an unlocked reading again")
    log("ok: unlocking brings the window back")

    # With an EWMH window manager, its active window counts, not the focus.
    start(["xmessage", "-title", "watcher-e2e-other", "another window"], env=xenv,
          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    other = subprocess.run(["xdotool", "search", "--sync", "--name", "watcher-e2e-other"],
                           env=xenv, capture_output=True, text=True, timeout=30).stdout.split()[0]
    subprocess.run(["xprop", "-id", other, "-f", "_NET_WM_NAME", "8u", "-set", "_NET_WM_NAME",
                    "Release notes"], env=xenv, check=True)
    set_active_window(display, int(other))
    active = wait_for(lambda: next((r for r in api.call("GET", "/activity/recent", token=access)[1]
                                    if r["window_title"] == "Release notes"), None),
                      "the EWMH active window's reading")
    check(active["process_name"] == "xmessage", "the active window named by its program")
    set_active_window(display, None)
    wait_for(lambda: (lambda rs: rs and rs[0]["window_title"] == renamed)(
        api.call("GET", "/activity/recent", token=access)[1]), "the focused window again")
    log("ok: without a window manager's answer the focused window counts again")

    wait_for(lambda: len(re.findall(r"^@idle \d+$", read(out), re.M)) >= 3, "idle lines")
    lines = [l for l in read(out).splitlines() if l]
    odd = [l for l in lines if not TOKEN_SHAPE.match(l) and not LOG_SHAPE.match(l)]
    check(not odd, f"standard output holds only idle lines and log lines {odd[:3]}")
    everything = read(out) + read(err)
    check(refresh not in everything and access not in everything, "no token in the output")
    check(TITLE not in everything, "window titles stay out of the log")

    # Killing the parent without warning makes the watcher leave on its own.
    parent.kill()
    parent.wait()
    code = reap(pid)
    check(code == 0, f"watcher exits when its parent dies (exit {code})")
    check("parent process is gone" in read(out), "exit reason logged")

    # A refused refresh token: nothing more is sent, idle lines go on.
    parent2, pid2, out2, _ = start_watcher(tmp, "refused", display, base, "not-a-valid-token")
    wait_for(lambda: "refused the refresh token" in read(out2), "refusal logged")
    before = len(re.findall(r"^@idle \d+$", read(out2), re.M))
    wait_for(lambda: len(re.findall(r"^@idle \d+$", read(out2), re.M)) > before + 1,
             "idle lines after the refusal")
    check("not-a-valid-token" not in read(out2), "refused token is not logged")
    check(len(re.findall("refused the refresh token", read(out2))) == 1,
          "the refused token is not tried again")
    parent2.kill()
    parent2.wait()
    check(reap(pid2) == 0, "second watcher exits with its parent")

    # Started by a parent that is already gone: leaves at once.
    env = {"PATH": os.environ.get("PATH", ""), "DISPLAY": display, "BACKEND_URL": base,
           "WATCHER_REFRESH_TOKEN": refresh, "PERLUNE_PARENT_PID": str(parent2.pid)}
    gone = subprocess.run([WATCHER], env=env, capture_output=True, text=True, timeout=30)
    check(gone.returncode == 0 and "not running" in gone.stdout,
          "a watcher whose parent is already gone exits")

    # Missing configuration is a clear error, not a silent run.
    bad = subprocess.run([WATCHER], env={"PATH": env["PATH"]}, capture_output=True, text=True,
                         timeout=30)
    check(bad.returncode != 0 and "BACKEND_URL is not set" in bad.stdout,
          "missing BACKEND_URL is reported")

    return 0



if __name__ == "__main__":
    sys.exit(run_suite("watcher e2e x11", run,
                       ("Xvfb", "xmessage", "xprop", "xdotool", "dbus-daemon")))
