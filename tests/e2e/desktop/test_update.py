"""Self-updates end to end: an installed copy of perlune finds a newer signed
release on a loopback release server, stages it in the background, and comes
back as the new version after a restart; archives that are tampered with or
signed for another version are refused and the copy stays on its version; a
release that declares a minimum above the running version stops the UI at the
update screen.

The installed copy is `cmake --install` of the build with perlune replaced by
perlune-update-e2e-current, a build that trusts the throwaway key made at
build time (update-e2e/) and fetches its manifest from the addresses in
PERLUNE_E2E_UPDATE_PRIMARY and then PERLUNE_E2E_UPDATE_MIRROR, here release
servers on free loopback ports. The newer release is the same bundle with
perlune-update-e2e-next, which reports 2.5.0.
"""

import base64
import hashlib
import http.server
import io
import json
import os
import shutil
import subprocess
import tarfile
import tempfile
import threading
import unittest

from perlune_desktop import BIN_DIR, BUILD_DIR, PerluneApp, alive, wait_until

CURRENT = os.path.join(BIN_DIR, "perlune-update-e2e-current")
NEXT = os.path.join(BIN_DIR, "perlune-update-e2e-next")
RELEASE_TOOL = os.path.join(BIN_DIR, "perlune-release")
SECRET_KEY = os.path.join(BUILD_DIR, "update-e2e", "update.sec")
RUNNING_VERSION = "2.4.1"
NEXT_VERSION = "2.5.0"
TARGET = "linux-" + os.uname().machine


class ReleaseServer:
    """Serves files on a free loopback port; the manifest can be held back
    until the test releases it, so nothing is missed while the page loads."""

    def __init__(self, files=None, hold_manifest=False, hold_archive=False):
        self.files = files or {}
        self.requests = []
        self.manifest_gate = threading.Event()
        if not hold_manifest:
            self.manifest_gate.set()
        # With hold_archive, archives stop after their first piece until released.
        self.archive_gate = threading.Event()
        if not hold_archive:
            self.archive_gate.set()
        self.archive_started = threading.Event()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.requests.append(self.path)
                if self.path == "/release.json":
                    server.manifest_gate.wait(60)
                body = server.files.get(self.path)
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                # Several writes, so the app sees several chunks.
                try:
                    for start in range(0, len(body), 256 * 1024):
                        self.wfile.write(body[start:start + 256 * 1024])
                        if self.path.endswith(".tar.gz"):
                            self.wfile.flush()
                            server.archive_started.set()
                            server.archive_gate.wait(120)
                except OSError:
                    pass  # the app went away in the middle

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.origin = "http://127.0.0.1:%d" % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.manifest_gate.set()
        self.archive_gate.set()
        self.httpd.shutdown()
        self.httpd.server_close()
        return False


def endpoints(primary, mirror):
    """The environment that points the test build at these release servers."""
    return {"PERLUNE_E2E_UPDATE_PRIMARY": primary.origin + "/release.json",
            "PERLUNE_E2E_UPDATE_MIRROR": mirror.origin + "/release.json"}


def snapshot(bundle):
    """Every file of the bundle with a digest of its content (links by target)."""
    found = {}
    for root, dirs, files in os.walk(bundle):
        for name in dirs + files:
            path = os.path.join(root, name)
            rel = os.path.relpath(path, bundle)
            if os.path.islink(path):
                found[rel] = "-> " + os.readlink(path)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    found[rel] = hashlib.sha256(f.read()).hexdigest()
            else:
                found[rel] = "folder"
    return found


def version_of(program):
    out = subprocess.run([program, "--version"], capture_output=True, text=True, timeout=30)
    return out.stdout.strip()


def archive_of(bundle):
    """The bundle's contents as a gzip'd tar, names relative to the bundle."""
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w:gz", compresslevel=1) as tar:
        for name in sorted(os.listdir(bundle)):
            tar.add(os.path.join(bundle, name), arcname=name)
    return data.getvalue()


def sign(work, archive, version):
    """The archive's signature file, signed for the given version, as Base64."""
    path = os.path.join(work, f"sign-{version}.tar.gz")
    with open(path, "wb") as f:
        f.write(archive)
    subprocess.run([RELEASE_TOOL, "sign", "--secret-key", SECRET_KEY, "--version", version,
                    "--file", path], check=True, capture_output=True, timeout=60)
    with open(path + ".minisig", "rb") as f:
        return base64.b64encode(f.read()).decode()


def manifest(url, signature, size, minimum=None):
    doc = {"version": NEXT_VERSION, "notes": "Faster start-up.",
           "pub_date": "2026-12-15T12:00:00Z",
           "platforms": {TARGET: {"url": url, "signature": signature, "size": size}}}
    if minimum:
        doc["minimum_version"] = minimum
    return json.dumps(doc).encode()


class SelfUpdateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for program in (CURRENT, NEXT, RELEASE_TOOL, SECRET_KEY):
            if not os.path.exists(program):
                raise AssertionError(f"{program} is missing; build the test targets first")
        cls.work = tempfile.mkdtemp(prefix="perlune-update-e2e-")
        prefix = os.path.join(cls.work, "prefix")
        subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix],
                       check=True, capture_output=True, timeout=300)
        cls.template = os.path.join(prefix, "lib", "perlune")
        # Without debug sections the archives stay small and quick to make.
        installed = os.path.join(cls.template, "perlune")
        subprocess.run(["objcopy", "--strip-debug", CURRENT, installed], check=True, timeout=120)
        next_bundle = os.path.join(cls.work, "next")
        shutil.copytree(cls.template, next_bundle, symlinks=True)
        subprocess.run(["objcopy", "--strip-debug", NEXT, os.path.join(next_bundle, "perlune")],
                       check=True, timeout=120)
        cls.next_archive = archive_of(next_bundle)
        cls.next_signature = sign(cls.work, cls.next_archive, NEXT_VERSION)
        # A release that really was signed, but for the version that runs now.
        cls.old_archive = archive_of(cls.template)
        cls.old_signature = sign(cls.work, cls.old_archive, RUNNING_VERSION)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def install(self):
        """A fresh installed copy: <tmp>/lib/perlune, a folder this user may replace."""
        root = tempfile.mkdtemp(prefix="install-", dir=self.work)
        bundle = os.path.join(root, "lib", "perlune")
        shutil.copytree(self.template, bundle, symlinks=True)
        self.addCleanup(shutil.rmtree, root, True)
        return bundle

    def publish(self, server, archive, signature, minimum=None):
        """Puts the release and its archive on `server`."""
        url = server.origin + "/perlune.tar.gz"
        server.files.update({"/release.json": manifest(url, signature, len(archive), minimum),
                             "/perlune.tar.gz": archive})

    def assert_restarted_as_new_version(self, app, bundle):
        program = os.path.join(bundle, "perlune")
        # First the bundle on disk becomes the new version …
        wait_until(lambda: version_of(program) == f"Perlune {NEXT_VERSION}", timeout=120,
                   what="the new version on disk")

        # … then the process runs that file (before the restart it still runs
        # the old, moved-away one).
        def running_new():
            try:
                return (alive(app.app_pid) and os.stat(f"/proc/{app.app_pid}/exe").st_ino
                        == os.stat(program).st_ino)
            except OSError:
                return False

        wait_until(running_new, timeout=60, what="the process to run the new version")

        # The new version comes up with its own window.
        def has_window():
            found = subprocess.run(["xdotool", "search", "--pid", str(app.app_pid),
                                    "--name", "Perlune"], capture_output=True, text=True)
            return found.returncode == 0 and found.stdout.strip()

        wait_until(has_window, timeout=60, what="the new version's window")

    def test_stages_in_the_background_then_restarts_as_the_new_version(self):
        bundle = self.install()
        with ReleaseServer(hold_manifest=True) as server, ReleaseServer() as mirror:
            self.publish(server, self.next_archive, self.next_signature)
            with PerluneApp(binary=os.path.join(bundle, "perlune"),
                            env=endpoints(server, mirror)) as app:
                self.stage_then_restart(app, bundle, server)

    def stage_then_restart(self, app, bundle, server):
        s = app.session
        s.execute("""
            window.__updates = { progress: [], ready: [] };
            const bridge = window.__PERLUNE__;
            bridge.listen("update-progress", (p) => window.__updates.progress.push(p));
            bridge.listen("update-ready", (v) => window.__updates.ready.push(v));
        """)
        # The gate's start-up check is waiting for the manifest; let it through.
        server.manifest_gate.set()
        wait_until(lambda: s.execute("return window.__updates.ready.length") > 0,
                   timeout=120, what="update-ready")
        events = s.execute("return window.__updates")
        self.assertEqual(events["ready"], [NEXT_VERSION])
        progress = events["progress"]
        self.assertGreater(len(progress), 1)
        size = len(self.next_archive)
        self.assertTrue(all(p["total"] == size for p in progress))
        received = [p["received"] for p in progress]
        self.assertEqual(received, sorted(received))
        self.assertEqual(received[-1], size)

        # Staged in place: the bundle on disk is already the new version.
        self.assertEqual(version_of(os.path.join(bundle, "perlune")), f"Perlune {NEXT_VERSION}")

        # As the page receives it, keys in their order.
        status = s.execute_async("""
            const done = arguments[0];
            window.__PERLUNE__.invoke("check_for_update").then(
                (v) => done(JSON.stringify(v)), (e) => done(String(e)));
        """)
        self.assertEqual(status, '{"channel":"self","ready":"%s","required":false}' % NEXT_VERSION)
        # That check found the same version staged: no second announcement.
        wait_until(lambda: server.requests.count("/release.json") >= 2,
                   what="the second manifest request")
        self.assertEqual(s.execute("return window.__updates.ready"), [NEXT_VERSION])

        # Called after this script returns: the restart may follow at once.
        s.execute("setTimeout(() => window.__PERLUNE__.invoke('apply_update'), 200);")
        self.assert_restarted_as_new_version(app, bundle)

    def test_a_required_update_stops_the_ui_until_it_is_installed(self):
        bundle = self.install()
        with ReleaseServer() as server, ReleaseServer() as mirror:
            self.publish(server, self.next_archive, self.next_signature, minimum="v2.5.0")
            with PerluneApp(binary=os.path.join(bundle, "perlune"),
                            env=endpoints(server, mirror)) as app:
                s = app.session
                update_now = "//button[normalize-space()='Update now']"
                wait_until(lambda: s.present("//*[normalize-space()='Update required']")
                           and s.present(update_now), timeout=60, what="the update screen")
                # Nothing of the UI behind it is reachable.
                self.assertFalse(s.present("//input[@type='email']"))
                s.click_xpath(update_now)
                self.assert_restarted_as_new_version(app, bundle)

    def test_quitting_stops_an_update_that_is_downloading(self):
        for how in ("background staging", "apply_update"):
            with self.subTest(how):
                bundle = self.install()
                program = os.path.join(bundle, "perlune")
                with ReleaseServer(hold_archive=True) as server, ReleaseServer() as mirror:
                    self.publish(server, self.next_archive, self.next_signature,
                                 minimum="v2.5.0" if how == "apply_update" else None)
                    with PerluneApp(binary=program, env=endpoints(server, mirror)) as app:
                        s = app.session
                        if how == "apply_update":
                            update_now = "//button[normalize-space()='Update now']"
                            wait_until(lambda: s.present(update_now), timeout=60,
                                       what="the update screen")
                            s.click_xpath(update_now)
                        wait_until(server.archive_started.is_set, timeout=60,
                                   what="the download to begin")
                        s.execute("setTimeout(() => window.__PERLUNE__.exit(0), 100); return null;")
                        # The process ends while the archive is still held back …
                        wait_until(lambda: not alive(app.app_pid), timeout=30,
                                   what="perlune to exit during the download")
                        # … without installing anything, or leaving an install begun.
                        self.assertEqual(version_of(program), f"Perlune {RUNNING_VERSION}")
                        self.assertEqual(os.listdir(os.path.dirname(bundle)), ["perlune"])

    def test_tampered_or_falsely_versioned_archives_are_refused(self):
        tampered = bytearray(self.next_archive)
        tampered[len(tampered) // 2] ^= 0xFF
        cases = [
            ("tampered archive", bytes(tampered), self.next_signature,
             "signature verification failed: the archive does not match its signature"),
            ("older release signed for its own version", self.old_archive, self.old_signature,
             "signature verification failed: the signature is not for version " + NEXT_VERSION),
        ]
        for name, archive, signature, refusal in cases:
            with self.subTest(name):
                bundle = self.install()
                program = os.path.join(bundle, "perlune")
                before = snapshot(bundle)
                # Served by the mirror only: the first address answers 404 and is passed over.
                with ReleaseServer() as primary, ReleaseServer() as mirror:
                    self.publish(mirror, archive, signature)
                    with PerluneApp(binary=program, env=endpoints(primary, mirror)) as app:
                        s = app.session
                        wait_until(lambda: "/perlune.tar.gz" in mirror.requests, timeout=60,
                                   what="the background download")
                        # Apply waits for the staging under way, finds nothing
                        # staged and downloads the release again: the same refusal.
                        answer = s.invoke("invoke", "apply_update")
                        self.assertEqual(answer, {"error": refusal})
                        self.assertEqual(snapshot(bundle), before)
                        self.assertEqual(os.listdir(os.path.dirname(bundle)), ["perlune"])
                        status = s.invoke("invoke", "check_for_update")["ok"]
                        self.assertIsNone(status["ready"])
                        self.assertTrue(alive(app.app_pid))
                        self.assertEqual(os.readlink(f"/proc/{app.app_pid}/exe"),
                                         os.path.realpath(program))
                    self.assertIn("/release.json", primary.requests)

if __name__ == "__main__":
    unittest.main()
