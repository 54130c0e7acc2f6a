"""Helpers for the desktop end-to-end suite: a minimal WebDriver client
(python3 standard library only), a running copy of the real `perlune` under
WebKitWebDriver with its own temporary HOME, and process-tree checks.

Test files in this folder named test_*.py are picked up by ./run. A test
starts the application with `with PerluneApp() as app:` and drives it with
`app.session`; everything it started is stopped when the block ends.
"""

import glob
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

BUILD_DIR = os.environ.get("PERLUNE_BUILD_DIR", "")
BIN_DIR = os.path.join(BUILD_DIR, "bin")
PERLUNE = os.path.join(BIN_DIR, "perlune")
APP_URL = "perlune://app/"
BUNDLE_ID = "com.orvantis.quellmark"


class WebDriverError(Exception):
    def __init__(self, status, error, message):
        super().__init__(f"{status} {error}: {message}")
        self.error = error
        self.message = message


def wait_until(predicate, timeout=20.0, interval=0.1, what="condition"):
    """Polls until predicate() is truthy; raises AssertionError on timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listens_on(pid, port):
    """Whether process `pid` itself holds a socket listening on TCP `port`
    (a port picked free can be taken by someone else before it is bound)."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            local, state, inode = fields[1], fields[3], fields[9]
            if state == "0A" and int(local.rsplit(":", 1)[1], 16) == port:
                inodes.add(f"socket:[{inode}]")
    fd_dir = f"/proc/{pid}/fd"
    try:
        names = os.listdir(fd_dir)
    except OSError:
        return False
    for name in names:
        try:
            if os.readlink(os.path.join(fd_dir, name)) in inodes:
                return True
        except OSError:
            continue
    return False


# Process tree ---------------------------------------------------------------

def _stat(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            text = f.read().decode("utf-8", "replace")
    except OSError:
        return None
    # comm may hold spaces or parentheses; the state follows the last ")".
    close = text.rfind(")")
    fields = text[close + 2:].split()
    return {"comm": text[text.find("(") + 1:close], "state": fields[0], "ppid": int(fields[1])}


def descendants(root):
    """Pids of every live process below root (not root itself)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        st = _stat(int(entry))
        if st and st["state"] != "Z":
            children.setdefault(st["ppid"], []).append(int(entry))
    out, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            out.append(child)
            todo.append(child)
    return out


def alive(pid):
    st = _stat(pid)
    return st is not None and st["state"] != "Z"


def command_name(pid):
    st = _stat(pid)
    return st["comm"] if st else ""


# WebDriver --------------------------------------------------------------------

class Session:
    def __init__(self, base, session_id):
        self.base = base
        self.id = session_id

    def _call(self, method, path, body=None, timeout=60):
        url = f"{self.base}/session/{self.id}{path}"
        return http_json(method, url, body, timeout)

    def execute(self, script, *args):
        return self._call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        """The script gets `done` as its last argument and must call it."""
        return self._call("POST", "/execute/async", {"script": script, "args": list(args)})

    def invoke(self, kind, name, args=None):
        """Calls a bridge method; answers {"ok": value} or {"error": message}."""
        return self.execute_async(
            """
            const [kind, name, args, done] = arguments;
            const bridge = window.__PERLUNE__;
            if (!bridge) { done({ error: "no bridge" }); return; }
            const call = kind === "invoke" ? bridge.invoke(name, args) : bridge[name](...(args || []));
            Promise.resolve(call).then(
              (value) => done({ ok: value === undefined ? null : value }),
              (e) => done({ error: typeof e === "string" ? e : String(e && e.message || e) }));
            """,
            kind, name, args)

    def find(self, css):
        """The first element matching a CSS selector, as a WebDriver reference."""
        return self._call("POST", "/element", {"using": "css selector", "value": css})

    def click(self, element):
        """A real pointer click (a user gesture), unlike element.click() in script."""
        element_id = next(iter(element.values()))
        return self._call("POST", f"/element/{element_id}/click", {})

    def switch_to_frame(self, element=None):
        """Into the frame of an <iframe> element; None: back to the top."""
        return self._call("POST", "/frame", {"id": element})

    def by_xpath(self, xpath):
        """The first element an XPath finds, as an element id."""
        found = self._call("POST", "/element", {"using": "xpath", "value": xpath})
        return next(iter(found.values()))

    def present(self, xpath):
        return bool(self._call("POST", "/elements", {"using": "xpath", "value": xpath}))

    def click_xpath(self, xpath):
        self._call("POST", f"/element/{self.by_xpath(xpath)}/click", {})

    def type_xpath(self, xpath, text):
        self._call("POST", f"/element/{self.by_xpath(xpath)}/value", {"text": text})

    def url(self):
        return self._call("GET", "/url")

    def navigate(self, url):
        return self._call("POST", "/url", {"url": url})

    def title(self):
        return self._call("GET", "/title")

    def window_handle(self):
        return self._call("GET", "/window")

    def window_handles(self):
        return self._call("GET", "/window/handles")

    def new_window(self):
        return self._call("POST", "/window/new", {"type": "window"})["handle"]

    def switch_to(self, handle):
        return self._call("POST", "/window", {"handle": handle})

    def close_window(self):
        return self._call("DELETE", "/window")

    def rect(self):
        return self._call("GET", "/window/rect")

    def set_rect(self, **rect):
        return self._call("POST", "/window/rect", rect)


def http_json(method, url, body=None, timeout=60):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method=method,
                                 headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as resp:
            payload = json.loads(resp.read() or b"{}")
    except urllib.error.HTTPError as e:
        payload = json.loads(e.read() or b"{}")
        value = payload.get("value", {}) if isinstance(payload, dict) else {}
        raise WebDriverError(e.code, value.get("error"), value.get("message")) from None
    return payload.get("value")


# The server -------------------------------------------------------------------

class LocalServer:
    """The real perlune-server on loopback with a private data folder.

    port: where it listens; a free port unless given. It is ready only once
      this process holds the port, so another server there is never used.
    """

    def __init__(self, port=None):
        self.port = port or free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        self.data = None
        self.process = None

    def __enter__(self):
        self.data = tempfile.mkdtemp(prefix="perlune-e2e-server-")
        self.process = subprocess.Popen(
            [os.path.join(BIN_DIR, "perlune-server"), "--listen", f"127.0.0.1:{self.port}",
             "--data", self.data],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_until(self._healthy, timeout=30, what="perlune-server")
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        if self.process is not None:
            self.process.terminate()
            self.process.wait()
            self.process = None
        if self.data:
            shutil.rmtree(self.data, ignore_errors=True)
            self.data = None
        return False

    def _healthy(self):
        if self.process.poll() is not None:
            raise AssertionError(f"perlune-server ended with {self.process.returncode}")
        if not listens_on(self.process.pid, self.port):
            return False
        try:
            return self.api("GET", "/health")["status"] == "ok"
        except OSError:
            return False

    def api(self, method, path, body=None, token=None):
        headers = {"Content-Type": "application/json"}
        if token:
            headers["Authorization"] = f"Bearer {token}"
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.url + path, data=data, method=method, headers=headers)
        with urllib.request.urlopen(req, timeout=30) as resp:
            text = resp.read()
        return json.loads(text) if text else None

    def verified_user(self, email="desk@example.com", password="correct horse battery"):
        """Signs a user up and verifies the address with the mailed token;
        answers (email, password, user id)."""
        signup = self.api("POST", "/auth/signup", {"email": email, "password": password})

        def token():
            for path in glob.glob(os.path.join(self.data, "outbox", "*")):
                with open(path) as mail:
                    found = re.search(r"quellmark://verify-email\?token=(\S+)", mail.read())
                if found:
                    return urllib.request.unquote(found.group(1))
            return None
        self.api("POST", "/auth/verify-email", {"token": wait_until(token, what="the mail")})
        return email, password, signup["user"]["id"]


def sign_in(session, email, password, user_id):
    """Signs in through the page's form; the user has seen the tour."""
    session.execute("localStorage.setItem(arguments[0], 'seen')", f"perlune_tour_v2_seen:{user_id}")
    wait_until(lambda: session.present("//input[@type='email']"), what="the sign-in form")
    session.type_xpath("//input[@type='email']", email)
    session.type_xpath("//input[@type='password']", password)
    session.click_xpath("//button[normalize-space()='Sign in']")


# The application --------------------------------------------------------------

class PerluneApp:
    """The real perlune started by WebKitWebDriver in a private home.

    config_files: {name: text} written into the app's configuration folder
      before start (e.g. "monitoring.json"); a callable instead of the text
      is called with the path to make something else there (os.mkfifo).
    env: extra environment for the application.
    sidecars: {name: path} programs copied beside a private copy of perlune
      (the app starts its sidecars from its own folder).
    binary: the program to start (an installed copy); the build's perlune by default.
    url_handler: install a stand-in default handler for https:, http: and
      mailto: links in the private home; opened_urls() lists what reached it.
    """

    def __init__(self, config_files=None, env=None, sidecars=None, args=None, binary=None,
                 url_handler=False):
        self.start_binary = binary or PERLUNE
        self.config_files = config_files or {}
        self.extra_env = env or {}
        self.sidecars = sidecars or {}
        self.args = args or []
        self.url_handler = url_handler
        self.session = None
        self.driver = None
        self.app_pid = None
        self.home = None

    # Layout of the private home.
    @property
    def config_dir(self):
        return os.path.join(self.home, ".config", BUNDLE_ID)

    def env(self):
        env = dict(os.environ)
        runtime = os.path.join(self.home, "runtime")
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": runtime,
            "NO_AT_BRIDGE": "1",
        })
        env.update(self.extra_env)
        return env

    def __enter__(self):
        self.home = tempfile.mkdtemp(prefix="perlune-e2e-")
        try:
            self._start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def _start(self):
        os.makedirs(os.path.join(self.home, "runtime"), mode=0o700)
        os.makedirs(self.config_dir)
        if self.url_handler:
            self._install_url_handler()
        for name, text in self.config_files.items():
            path = os.path.join(self.config_dir, name)
            if callable(text):
                text(path)  # makes something other than a plain file there
                continue
            with open(path, "w") as f:
                f.write(text)
        self.binary = self.start_binary
        if self.sidecars:
            bin_dir = os.path.join(self.home, "bin")
            os.makedirs(bin_dir)
            self.binary = os.path.join(bin_dir, "perlune")
            shutil.copy2(self.start_binary, self.binary)
            for name, path in self.sidecars.items():
                shutil.copy2(path, os.path.join(bin_dir, name))
        port = free_port()
        self.driver_log = open(os.path.join(self.home, "driver.log"), "wb")
        self.driver = subprocess.Popen(
            ["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"],
            env=self.env(), stdout=self.driver_log, stderr=subprocess.STDOUT,
            start_new_session=True)
        base = f"http://127.0.0.1:{port}"
        wait_until(lambda: self._driver_ready(base), what="WebKitWebDriver to listen")
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": self.binary, "args": ["--automation", *self.args]}}}}
        value = http_json("POST", f"{base}/session", caps, timeout=90)
        self.session = Session(base, value["sessionId"])
        self.app_pid = wait_until(self._find_app, what="the perlune process")
        wait_until(lambda: self.session.url().startswith(APP_URL), what="the UI document")
        wait_until(lambda: self.session.execute(
            "return document.readyState === 'complete' && !!window.__PERLUNE__"),
            what="the page and its bridge")

    def _install_url_handler(self):
        """The system's default handler for web and mail links, as GIO finds
        it: a desktop entry in XDG_DATA_HOME chosen in XDG_CONFIG_HOME's
        mimeapps.list. It records each URL it is given, one per line."""
        script = os.path.join(self.home, "open-url")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nprintf \'%s\\n\' "$1" >> "$(dirname "$0")/opened-urls"\n')
        os.chmod(script, 0o755)
        apps = os.path.join(self.home, ".local", "share", "applications")
        os.makedirs(apps)
        schemes = ["https", "http", "mailto"]
        with open(os.path.join(apps, "perlune-test-opener.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Test opener\n"
                    f"Exec={script} %u\nNoDisplay=true\n"
                    "MimeType=" + "".join(f"x-scheme-handler/{s};" for s in schemes) + "\n")
        with open(os.path.join(self.home, ".config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for s in schemes:
                f.write(f"x-scheme-handler/{s}=perlune-test-opener.desktop\n")

    def opened_urls(self):
        """URLs the stand-in handler was given so far."""
        try:
            with open(os.path.join(self.home, "opened-urls")) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def _driver_ready(self, base):
        if self.driver.poll() is not None:
            raise AssertionError("WebKitWebDriver ended early; see " + self.driver_log.name)
        try:
            http_json("GET", f"{base}/status", timeout=2)
            return True
        except (OSError, WebDriverError):
            return False

    def _find_app(self):
        for pid in descendants(self.driver.pid):
            try:
                if os.readlink(f"/proc/{pid}/exe") == os.path.realpath(self.binary):
                    return pid
            except OSError:
                pass
        return None

    def tree(self):
        """The application process and every process below it."""
        return [self.app_pid] + descendants(self.app_pid)

    def launch_again(self, *args, timeout=30):
        """Starts a second copy the way a user would; returns its exit code."""
        return subprocess.run([self.binary, *args], env=self.env(), timeout=timeout,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode

    def start_again(self, *args):
        """Starts a second copy and returns its Popen (stderr captured)."""
        return subprocess.Popen([self.binary, *args], env=self.env(),
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

    def stop(self):
        pids = []
        if self.driver is not None:
            pids = descendants(self.driver.pid)
        if self.session is not None:
            try:
                http_json("DELETE", f"{self.session.base}/session/{self.session.id}", timeout=10)
            except (OSError, WebDriverError):
                pass
            self.session = None
        if self.driver is not None:
            if self.driver.poll() is None:
                self.driver.terminate()
                try:
                    self.driver.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    self.driver.kill()
                    self.driver.wait()
            self.driver = None
            self.driver_log.close()
        # Anything the driver started that is still there is ours to end.
        for pid in pids:
            if alive(pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        if self.home:
            shutil.rmtree(self.home, ignore_errors=True)
            self.home = None
