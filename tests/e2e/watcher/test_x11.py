#!/usr/bin/env python3
"""End-to-end test of the watcher: a real X server (Xvfb), a real window, a
real perlune-server, and the real watcher binary started the way the desktop
application starts it (environment in, idle lines out, parent pid watched).

Needs PERLUNE_BUILD_DIR (bin/watcher and bin/perlune-server in it)."""
import ctypes
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.environ.get("PERLUNE_BUILD_DIR", "")
BIN = os.path.join(BUILD, "bin")
WATCHER = os.path.join(BIN, "watcher")
SERVER = os.path.join(BIN, "perlune-server")
TITLE = "Quarterly plan \u2014 draft \u2713 (caf\u00e9)"
TOKEN_SHAPE = re.compile(r"^@idle \d+$")
LOG_SHAPE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+Z \w+ watcher: ")

started = []  # every process this suite started, for cleanup
watchers = []  # watcher pids (grandchildren, so not in `started`)
failures = []


def log(msg):
    print(f"[watcher e2e] {msg}", flush=True)


def check(cond, what):
    if cond:
        log(f"ok: {what}")
    else:
        log(f"FAIL: {what}")
        failures.append(what)
    return cond


def start(args, **kw):
    p = subprocess.Popen(args, **kw)
    started.append(p)
    return p


def wait_for(predicate, what, limit=60.0, step=0.25):
    """Polls until predicate() is truthy; a bounded wait, not a speed check."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise RuntimeError(f"gave up waiting for {what}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Api:
    def __init__(self, base):
        self.base = base

    def call(self, method, path, body=None, token=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method)
        req.add_header("Content-Type", "application/json")
        if token:
            req.add_header("Authorization", f"Bearer {token}")
        try:
            with urllib.request.urlopen(req, timeout=10) as resp:
                raw = resp.read()
                return resp.status, (json.loads(raw) if raw else None)
        except urllib.error.HTTPError as e:
            raw = e.read()
            try:
                return e.code, json.loads(raw)
            except ValueError:
                return e.code, raw.decode(errors="replace")


def pid_state(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def start_watcher(tmp, name, display, base, token, parent_extra="", bus=None):
    """Starts a stand-in parent (a shell) that starts the watcher; returns
    (parent, watcher pid, stdout path, stderr path)."""
    out = os.path.join(tmp, f"{name}.out")
    err = os.path.join(tmp, f"{name}.err")
    pidfile = os.path.join(tmp, f"{name}.pid")
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": tmp,
        "DISPLAY": display,
        "BACKEND_URL": base,
        "WATCHER_REFRESH_TOKEN": token,
        "WATCHER_INTERVAL_SECONDS": "1",
        "SPDLOG_LEVEL": "info",
    }
    if bus:
        env["DBUS_SESSION_BUS_ADDRESS"] = bus
    script = (
        'PERLUNE_PARENT_PID=$$ "$0" > "$1" 2> "$2" < /dev/null &\n'
        'echo $! > "$3"\n' + parent_extra + "wait\n"
    )
    parent = start(["bash", "-c", script, WATCHER, out, err, pidfile], env=env)
    pid = int(wait_for(lambda: open(pidfile).read().strip() if os.path.exists(pidfile) and
                       open(pidfile).read().strip() else None, "watcher pid"))
    watchers.append(pid)
    return parent, pid, out, err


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


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def reap(pid, limit=30.0):
    """Waits for a (reparented) watcher to exit; returns its exit status."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            got, status = os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            return None if pid_state(pid) else -1
        if got == pid:
            if pid in watchers:
                watchers.remove(pid)
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.1)
    return "still running"


def main():
    if not BUILD:
        log("PERLUNE_BUILD_DIR is not set")
        return 1
    for binary in (WATCHER, SERVER):
        if not os.access(binary, os.X_OK):
            log(f"FAIL: {binary} is missing; build it first (cmake --build with its target)")
            return 1
    for tool in ("Xvfb", "xmessage", "xprop", "xdotool", "dbus-daemon"):
        if not shutil.which(tool):
            log(f"FAIL: {tool} is not installed (scripts/packages/watcher.txt lists it)")
            return 1

    # Orphaned watchers come to us, so their exit can be observed and reaped.
    PR_SET_CHILD_SUBREAPER = 36
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

    tmp = tempfile.mkdtemp(prefix="watcher-e2e-")
    try:
        return run(tmp)
    except (RuntimeError, subprocess.SubprocessError, OSError) as e:
        log(f"FAIL: {e}")
        for name in ("watcher.out", "watcher.err", "server.log"):
            log(f"--- {name} (tail) ---\n" + read(os.path.join(tmp, name))[-3000:])
        return 1
    finally:
        for pid in watchers:
            if pid_state(pid) not in (None, "Z"):
                os.kill(pid, signal.SIGKILL)
        # Politely first, so Xvfb and the server tidy up their sockets and locks.
        for p in reversed(started):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        # Reap whatever was orphaned to us on the way.
        try:
            while os.waitpid(-1, os.WNOHANG)[0] > 0:
                pass
        except ChildProcessError:
            pass
        shutil.rmtree(tmp, ignore_errors=True)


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
    port = free_port()
    base = f"http://127.0.0.1:{port}"
    server_log = open(os.path.join(tmp, "server.log"), "w")
    start([SERVER, "--listen", f"127.0.0.1:{port}", "--data", os.path.join(tmp, "data")],
          stdout=server_log, stderr=subprocess.STDOUT)
    api = Api(base)

    def healthy():
        try:
            return api.call("GET", "/health")[0] == 200
        except OSError:
            return False

    wait_for(healthy, "server health")
    status, tokens = api.call("POST", "/auth/signup", {
        "email": "watcher-e2e@example.com", "password": "correct horse battery 9",
        "display_name": "Watcher"})
    if not check(status == 201 and isinstance(tokens, dict), f"signup ({status})"):
        return 1
    access, refresh = tokens["access_token"], tokens["refresh_token"]
    status, consent = api.call("PUT", "/consent", {"granted": True}, access)
    check(status == 200 and consent.get("monitoring_active") is True, "consent recorded")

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

    if failures:
        log(f"{len(failures)} check(s) failed")
        return 1
    log("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
