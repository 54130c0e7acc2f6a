"""The watcher sidecar as the real application runs it: started beside the
executable with the server address, the refresh token and the parent's pid in
its environment, driven by the page's commands, and never left behind."""

import os
import signal
import subprocess
import tempfile
import unittest

from perlune_desktop import BIN_DIR, PerluneApp, alive, wait_until

STAND_IN = os.path.join(BIN_DIR, "perlune_stand_in_watcher")
FAKE_SESSION_MANAGER = os.path.join(BIN_DIR, "perlune_fake_session_manager")
BACKEND = "http://127.0.0.1:9"


class Records:
    """The environments the stand-in watcher recorded, one file per start."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="perlune-watcher-")

    def pids(self):
        return sorted(int(n[:-4]) for n in os.listdir(self.dir) if n.endswith(".env"))

    def environment(self, pid):
        env = {}
        with open(os.path.join(self.dir, f"{pid}.env")) as f:
            for line in f.read().splitlines():
                name, _, value = line.partition("=")
                env[name] = value
        return env

    def cleanup(self):
        for name in os.listdir(self.dir):
            os.unlink(os.path.join(self.dir, name))
        os.rmdir(self.dir)


def start_app(records, monitoring, token, env=None):
    config = {}
    if monitoring is not None:
        config["monitoring.json"] = '{"enabled":%s}' % ("true" if monitoring else "false")
    if token is not None:
        config["watcher_creds.json"] = '{"refresh_token":"%s"}' % token
    return PerluneApp(config_files=config, sidecars={"watcher": STAND_IN},
                      env={"STAND_IN_RECORD_DIR": records.dir, "BACKEND_URL": BACKEND,
                           **(env or {})})


def ppid(pid):
    with open(f"/proc/{pid}/stat") as f:
        text = f.read()
    return int(text[text.rfind(")") + 2:].split()[1])


class WatcherTest(unittest.TestCase):
    def setUp(self):
        self.records = Records()
        self.addCleanup(self.records.cleanup)

    def test_seeded_settings_start_the_watcher_and_closing_the_app_stops_it(self):
        with start_app(self.records, monitoring=True, token="e2e-refresh-token") as app:
            pids = wait_until(self.records.pids, what="the watcher to start")
            watcher = pids[0]
            env = self.records.environment(watcher)
            self.assertEqual(env.get("BACKEND_URL"), BACKEND)
            self.assertEqual(env.get("WATCHER_REFRESH_TOKEN"), "e2e-refresh-token")
            self.assertEqual(env.get("PERLUNE_PARENT_PID"), str(app.app_pid))
            self.assertEqual(ppid(watcher), app.app_pid)
            self.assertEqual(app.session.invoke("invoke", "get_watcher_running", {}), {"ok": True})

            tree = app.tree()
            app.session.close_window()
            wait_until(lambda: not any(alive(p) for p in tree), timeout=30,
                       what="perlune and its watcher to end")
            self.assertFalse(alive(watcher))
            self.assertEqual(self.records.pids(), [watcher])

    def test_the_page_turns_the_watcher_on_and_off(self):
        with start_app(self.records, monitoring=None, token="t1") as app:
            s = app.session
            self.assertEqual(s.invoke("invoke", "get_watcher_running", {}), {"ok": False})
            self.assertEqual(self.records.pids(), [])

            self.assertEqual(s.invoke("invoke", "set_monitoring_enabled", {"enabled": True}),
                             {"ok": None})
            first = wait_until(self.records.pids, what="consent to start the watcher")[0]
            wait_until(lambda: s.invoke("invoke", "get_watcher_running", {}) == {"ok": True},
                       what="the watcher to be reported running")

            # A new token replaces the running watcher with one that carries it.
            self.assertEqual(s.invoke("invoke", "set_watcher_refresh_token", {"token": "t2"}),
                             {"ok": None})
            wait_until(lambda: len(self.records.pids()) == 2, timeout=30,
                       what="the watcher to restart with the new token")
            self.assertFalse(alive(first))
            second = [p for p in self.records.pids() if p != first][0]
            self.assertEqual(self.records.environment(second)["WATCHER_REFRESH_TOKEN"], "t2")

            # Signing out stops it for good.
            self.assertEqual(s.invoke("invoke", "clear_watcher_refresh_token", {}), {"ok": None})
            wait_until(lambda: not alive(second), what="the watcher to stop")
            wait_until(lambda: s.invoke("invoke", "get_watcher_running", {}) == {"ok": False},
                       what="the watcher to be reported stopped")
            self.assertEqual(len(self.records.pids()), 2)

    def test_the_watcher_dies_with_a_killed_app(self):
        with start_app(self.records, monitoring=True, token="t") as app:
            watcher = wait_until(self.records.pids, what="the watcher to start")[0]
            os.kill(app.app_pid, signal.SIGKILL)
            wait_until(lambda: not alive(watcher), timeout=30,
                       what="the watcher to end with its parent")


class StayAwakeTest(unittest.TestCase):
    """An idle report from the watcher holds the computer awake through the
    session manager on the session bus; leaving the app lets it go."""

    def setUp(self):
        self.records = Records()
        self.addCleanup(self.records.cleanup)
        self.calls = os.path.join(self.records.dir, "inhibitor.log")
        self.script = os.path.join(self.records.dir, "script")
        with open(self.script, "w") as f:
            f.write("out @idle 5\nhang\n")
        self.manager = subprocess.Popen([FAKE_SESSION_MANAGER, self.calls],
                                        stdout=subprocess.PIPE, text=True)
        self.addCleanup(self._stop_manager)
        self.assertEqual(self.manager.stdout.readline().strip(), "ready")

    def _stop_manager(self):
        self.manager.kill()
        self.manager.wait()
        self.manager.stdout.close()

    def lines(self):
        try:
            with open(self.calls) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def test_an_idle_report_takes_the_hold_and_exit_releases_it(self):
        with start_app(self.records, monitoring=True, token="t",
                       env={"STAND_IN_SCRIPT": self.script}) as app:
            wait_until(lambda: self.lines(), timeout=30, what="the power hold")
            self.assertEqual(self.lines(),
                             ["Inhibit Perlune 4 Perlune is listening for nudges"])
            tree = app.tree()
            app.session.close_window()
            wait_until(lambda: not any(alive(p) for p in tree), timeout=30,
                       what="perlune to end")
            self.assertEqual(self.lines(),
                             ["Inhibit Perlune 4 Perlune is listening for nudges",
                              "Uninhibit 7"])


if __name__ == "__main__":
    unittest.main()
