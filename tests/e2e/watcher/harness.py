"""What the watcher end-to-end suites share: a real perlune-server with a
signed-up, consenting user, the watcher started the way the desktop
application starts it (environment in, idle lines out, parent pid watched),
and the bookkeeping that cleans up every process a suite started.

Needs PERLUNE_BUILD_DIR (bin/watcher and bin/perlune-server in it)."""
import ctypes
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.environ.get("PERLUNE_BUILD_DIR", "")
BIN = os.path.join(BUILD, "bin")
WATCHER = os.path.join(BIN, "watcher")
SERVER = os.path.join(BIN, "perlune-server")
IDLE_LINE = re.compile(r"^@idle (\d+)$", re.M)
LOG_SHAPE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+Z \w+ watcher: ")

started = []  # every process a suite started, for cleanup
watchers = []  # watcher pids (grandchildren, so not in `started`)
failures = []
suite_name = "watcher e2e"


def log(msg):
    print(f"[{suite_name}] {msg}", flush=True)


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


class Server:
    """A real server with a fresh database and one consenting user."""

    def __init__(self, tmp):
        port = free_port()
        self.base = f"http://127.0.0.1:{port}"
        self.log_path = os.path.join(tmp, "server.log")
        start([SERVER, "--listen", f"127.0.0.1:{port}", "--data", os.path.join(tmp, "data")],
              stdout=open(self.log_path, "w"), stderr=subprocess.STDOUT)
        self.api = Api(self.base)

        def healthy():
            try:
                return self.api.call("GET", "/health")[0] == 200
            except OSError:
                return False

        wait_for(healthy, "server health")
        status, tokens = self.api.call("POST", "/auth/signup", {
            "email": "watcher-e2e@example.com", "password": "correct horse battery 9",
            "display_name": "Watcher"})
        if status != 201 or not isinstance(tokens, dict):
            raise RuntimeError(f"signup failed ({status})")
        self.access, self.refresh = tokens["access_token"], tokens["refresh_token"]
        # Activity is for confirmed addresses: the link in the outbox confirms it.
        outbox = os.path.join(tmp, "data", "outbox")
        mail = "".join(open(os.path.join(outbox, n)).read() for n in os.listdir(outbox))
        link = "quellmark://verify-email?token="
        status, _ = self.api.call("POST", "/auth/verify-email",
                                  {"token": mail.split(link, 1)[1].split()[0]})
        if status != 204:
            raise RuntimeError(f"verification failed ({status})")
        status, consent = self.api.call("PUT", "/consent", {"granted": True}, self.access)
        if status != 200 or consent.get("monitoring_active") is not True:
            raise RuntimeError(f"consent not recorded ({status})")

    def recent(self):
        """The newest readings first."""
        status, readings = self.api.call("GET", "/activity/recent", token=self.access)
        return readings if status == 200 and isinstance(readings, list) else []

    def wait_reading(self, predicate, what, limit=60.0):
        return wait_for(lambda: next((r for r in self.recent() if predicate(r)), None), what,
                        limit)


def pid_state(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def start_watcher(tmp, name, base, token, env_extra, interval=1):
    """Starts a stand-in parent (a shell) that starts the watcher; returns
    (parent, watcher pid, stdout path, stderr path)."""
    out = os.path.join(tmp, f"{name}.out")
    err = os.path.join(tmp, f"{name}.err")
    pidfile = os.path.join(tmp, f"{name}.pid")
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": tmp,
        "BACKEND_URL": base,
        "WATCHER_REFRESH_TOKEN": token,
        "WATCHER_INTERVAL_SECONDS": str(interval),
        "SPDLOG_LEVEL": "info",
        **env_extra,
    }
    script = (
        'PERLUNE_PARENT_PID=$$ "$0" > "$1" 2> "$2" < /dev/null &\n'
        'echo $! > "$3"\n'
        'wait "$!"\n'  # the parent ends with the watcher's own exit status
    )
    parent = start(["bash", "-c", script, WATCHER, out, err, pidfile], env=env)
    pid = int(wait_for(lambda: open(pidfile).read().strip() if os.path.exists(pidfile) and
                       open(pidfile).read().strip() else None, "watcher pid"))
    watchers.append(pid)
    return parent, pid, out, err


def idle_values(path):
    return [int(v) for v in IDLE_LINE.findall(read(path))]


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


def private_bus(tmp, name, kind="session"):
    """A dbus-daemon of our own; returns its address. A "system" bus lets
    anyone own any name, so stand-ins can take the names of system services."""
    config = os.path.join(tmp, f"{name}.conf")
    with open(config, "w") as f:
        f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>{kind}</type>
  <listen>unix:path={os.path.join(tmp, name + '.socket')}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""")
    bus = start(["dbus-daemon", "--config-file", config, "--nofork", "--print-address=1"],
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    address = bus.stdout.readline().strip()
    if not address:
        raise RuntimeError(f"the {name} bus did not start")
    return address


def start_service(script, args, bus, what):
    """A stand-in D-Bus service from this folder; waits for its "ready"."""
    p = start(["/usr/bin/python3", os.path.join(HERE, script), *args],
              env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus), stdin=subprocess.PIPE,
              stdout=subprocess.PIPE, text=True)
    if p.stdout.readline().strip() != "ready":
        raise RuntimeError(f"{what} did not start (python3-dbus and python3-gi needed)")
    return p


def ask(service, line):
    """Sends one command line to a stand-in; returns its one-line answer."""
    service.stdin.write(line + "\n")
    service.stdin.flush()
    return service.stdout.readline().strip()


def tell(service, line):
    """Sends one command line to a stand-in and waits for its "done"."""
    answer = ask(service, line)
    if answer != "done":
        raise RuntimeError(f"stand-in answered {answer!r} to {line!r}")


def run_suite(name, body, tools=()):
    """Runs body(tmp) with everything it starts cleaned up after; returns the
    exit status for the suite."""
    global suite_name
    suite_name = name
    if not BUILD:
        log("PERLUNE_BUILD_DIR is not set")
        return 1
    for binary in (WATCHER, SERVER):
        if not os.access(binary, os.X_OK):
            log(f"FAIL: {binary} is missing; build it first (cmake --build with its target)")
            return 1
    for tool in tools:
        if not shutil.which(tool):
            log(f"FAIL: {tool} is not installed (scripts/packages/watcher.txt lists it)")
            return 1

    # Orphaned watchers come to us, so their exit can be observed and reaped.
    PR_SET_CHILD_SUBREAPER = 36
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

    tmp = tempfile.mkdtemp(prefix="watcher-e2e-")
    try:
        code = body(tmp)
        if failures:
            log(f"{len(failures)} check(s) failed")
            return 1
        if code == 0:
            log("all checks passed")
        return code
    except (RuntimeError, subprocess.SubprocessError, OSError) as e:
        log(f"FAIL: {e}")
        for entry in sorted(os.listdir(tmp)):
            if entry.endswith((".out", ".err", ".log")):
                log(f"--- {entry} (tail) ---\n" + read(os.path.join(tmp, entry))[-3000:])
        return 1
    finally:
        for pid in watchers:
            if pid_state(pid) not in (None, "Z"):
                os.kill(pid, signal.SIGKILL)
        # Politely first, so servers tidy up their sockets and locks.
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


class Sway:
    """A real wlroots compositor, headless, in a runtime folder of its own.
    Sway will not run as root, so under root (CI) it runs as nobody; root
    can still reach its sockets."""

    def __init__(self, tmp):
        os.chmod(tmp, 0o755)  # sway's user must reach its runtime folder inside
        self.runtime = os.path.join(tmp, "runtime")
        os.mkdir(self.runtime, 0o700)
        config = os.path.join(tmp, "sway.conf")
        with open(config, "w") as f:
            f.write("xwayland disable\noutput HEADLESS-1 resolution 1024x768\n")
        command = ["sway", "-c", config]
        if os.getuid() == 0:
            os.chown(self.runtime, 65534, 65534)
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.runtime,
               "XDG_RUNTIME_DIR": self.runtime, "WLR_BACKENDS": "headless",
               "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"}
        self.process = start(command, env=env, stdout=open(os.path.join(tmp, "sway.log"), "w"),
                             stderr=subprocess.STDOUT)

        def sockets():
            names = os.listdir(self.runtime)
            ipc = [n for n in names if n.startswith("sway-ipc.")]
            wl = [n for n in names if n.startswith("wayland-") and not n.endswith(".lock")]
            return (ipc[0], wl[0]) if ipc and wl else None

        ipc, self.display = wait_for(sockets, "sway's sockets")
        self.ipc = os.path.join(self.runtime, ipc)
        self.env = {"XDG_RUNTIME_DIR": self.runtime, "WAYLAND_DISPLAY": self.display}

    def msg(self, *args):
        result = subprocess.run(["swaymsg", "-s", self.ipc, *args], capture_output=True,
                                text=True, timeout=30)
        if result.returncode != 0:
            raise RuntimeError(f"swaymsg {' '.join(args)}: {result.stdout}{result.stderr}")

    def window(self, title, app_id):
        """A real Wayland window with this title (str or raw bytes) and app id;
        returns once sway shows it."""
        client = start([os.path.join(BIN, "watcher-test-window"), title, app_id],
                       env=dict(os.environ, **self.env), stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL)
        if client.stdout.readline().strip() != b"ready":
            raise RuntimeError(f"the test window {app_id} did not show")
        return client


IDLE_MONITOR = ("--dest=org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core")


def start_mutter(tmp, bus):
    """A real GNOME compositor, headless, on the given session bus; returns
    the environment of a Wayland session on it."""
    runtime = os.path.join(tmp, "runtime")
    os.mkdir(runtime, 0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, DBUS_SESSION_BUS_ADDRESS=bus, HOME=runtime,
               MUTTER_DEBUG_RESET_IDLETIME="1")  # lets the test stand in for input
    start(["mutter", "--headless", "--wayland", "--no-x11", "--sm-disable", "--virtual-monitor",
           "1024x768", "--wayland-display", "perlune-wl-0"], env=env,
          stdout=open(os.path.join(tmp, "mutter.log"), "w"), stderr=subprocess.STDOUT)

    def ready():
        on_bus = subprocess.run(["dbus-send", f"--bus={bus}", "--print-reply", *IDLE_MONITOR,
                                 "org.gnome.Mutter.IdleMonitor.GetIdletime"],
                                capture_output=True).returncode == 0
        return on_bus and os.path.exists(os.path.join(runtime, "perlune-wl-0"))

    wait_for(ready, "mutter's Wayland socket and idle monitor")
    return {"XDG_RUNTIME_DIR": runtime, "WAYLAND_DISPLAY": "perlune-wl-0",
            "XDG_SESSION_TYPE": "wayland", "DBUS_SESSION_BUS_ADDRESS": bus}
