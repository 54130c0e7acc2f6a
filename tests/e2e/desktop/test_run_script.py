"""The helpers of ./run: the browser UI is announced only once its address
answers, on the port asked for; the UI build counts as stale only when a UI
source is newer than it."""

import os
import signal
import subprocess
import tempfile
import unittest
import urllib.request

from perlune_desktop import free_port

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
SERVE_UI = os.path.join(ROOT, "scripts", "serve-ui")
UI_STALE = os.path.join(ROOT, "scripts", "ui-stale")


class RunScriptTest(unittest.TestCase):
    def test_the_ui_address_is_printed_once_it_answers_on_the_port_asked_for(self):
        if not os.path.exists(os.path.join(ROOT, "dist", "index.html")):
            raise AssertionError("dist/ is missing; build the UI first")
        port = free_port()
        serve = subprocess.Popen([SERVE_UI, "http://127.0.0.1:8000", str(port)],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                 start_new_session=True)
        try:
            lines = []
            for line in serve.stdout:
                lines.append(line)
                if "open http" in line:
                    break
            self.assertIn(f"open http://127.0.0.1:{port}/ in a browser", "".join(lines))
            # Asked the moment it is printed, the address answers with the UI.
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=10) as page:
                self.assertEqual(page.status, 200)
                self.assertIn(b"<html", page.read().lower())
        finally:
            os.killpg(serve.pid, signal.SIGTERM)
            serve.wait(timeout=30)
            serve.stdout.close()

    def test_a_bad_port_is_refused(self):
        for port in ("0", "65536", "80a", ""):
            with self.subTest(port=port):
                done = subprocess.run([SERVE_UI, "http://127.0.0.1:8000", port],
                                      capture_output=True, text=True, timeout=30)
                self.assertEqual(done.returncode, 2)
                self.assertIn("the port must be a number", done.stderr)

    def test_the_ui_build_is_stale_only_when_a_source_is_newer(self):
        with tempfile.TemporaryDirectory() as work:
            stamp = os.path.join(work, "index.html")
            cases = [
                ("no build yet", None, True),
                ("built before every source", 0, True),
                ("built after every source", 4102444800, False),  # 2100-01-01
            ]
            for name, mtime, stale in cases:
                with self.subTest(name):
                    if mtime is not None:
                        with open(stamp, "w"):
                            pass
                        os.utime(stamp, (mtime, mtime))
                    done = subprocess.run([UI_STALE, stamp], timeout=60)
                    self.assertEqual(done.returncode == 0, stale)


if __name__ == "__main__":
    unittest.main()
