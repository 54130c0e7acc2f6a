"""Consent in the real app against a real server: saying yes turns the
shell's monitoring switch on, and a pause turns it off again."""

import glob
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import urllib.request

from perlune_desktop import BIN_DIR, PerluneApp, wait_until

# The local server's address is the one a local build's page may reach.
API = "http://127.0.0.1:8000"


def api(method, path, body=None, token=None):
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = f"Bearer {token}"
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(API + path, data=data, method=method, headers=headers)
    with urllib.request.urlopen(req, timeout=30) as resp:
        text = resp.read()
    return json.loads(text) if text else None


class ConsentTest(unittest.TestCase):
    def setUp(self):
        self.data = tempfile.mkdtemp(prefix="perlune-e2e-server-")
        self.addCleanup(shutil.rmtree, self.data, True)
        self.server = subprocess.Popen(
            [os.path.join(BIN_DIR, "perlune-server"), "--listen", "127.0.0.1:8000",
             "--data", self.data],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.server.wait)
        self.addCleanup(self.server.terminate)

        def healthy():
            try:
                return api("GET", "/health")["status"] == "ok"
            except OSError:
                return False
        wait_until(healthy, timeout=30, what="perlune-server")

    def verified_user(self):
        email, password = "desk@example.com", "correct horse battery"
        signup = api("POST", "/auth/signup", {"email": email, "password": password})

        def token():
            for path in glob.glob(os.path.join(self.data, "outbox", "*")):
                with open(path) as mail:
                    found = re.search(r"quellmark://verify-email\?token=(\S+)", mail.read())
                if found:
                    return urllib.request.unquote(found.group(1))
            return None
        api("POST", "/auth/verify-email", {"token": wait_until(token, what="the mail")})
        return email, password, signup["user"]["id"]

    def test_yes_turns_monitoring_on_and_a_pause_turns_it_off(self):
        email, password, user_id = self.verified_user()
        with PerluneApp(env={"BACKEND_URL": API}) as app:
            s = app.session
            monitoring = os.path.join(app.config_dir, "monitoring.json")

            def read_flag():
                try:
                    with open(monitoring) as flag:
                        return flag.read()
                except OSError:
                    return None

            def element(xpath):
                found = s._call("POST", "/element", {"using": "xpath", "value": xpath})
                return next(iter(found.values()))

            def present(xpath):
                return bool(s._call("POST", "/elements", {"using": "xpath", "value": xpath}))

            # This user has seen the tour, so nothing covers the header.
            s.execute("localStorage.setItem(arguments[0], 'seen')", f"perlune_tour_v2_seen:{user_id}")
            def click(xpath):
                s._call("POST", f"/element/{element(xpath)}/click", {})

            def type_into(xpath, text):
                s._call("POST", f"/element/{element(xpath)}/value", {"text": text})

            wait_until(lambda: present("//input[@type='email']"), what="the sign-in form")
            type_into("//input[@type='email']", email)
            type_into("//input[@type='password']", password)
            click("//button[normalize-space()='Sign in']")

            turn_on = "//button[normalize-space()='Turn on activity monitoring']"
            wait_until(lambda: present(turn_on), timeout=30, what="the consent screen")
            click(turn_on)
            wait_until(lambda: read_flag() == '{"enabled":true}', timeout=30,
                       what="monitoring.json on")

            pill = "//button[@title='What Perlune can see']"
            wait_until(lambda: present(pill), timeout=30, what="the watching indicator")
            click(pill)
            pause = "//button[normalize-space()='Pause for 30 min']"
            wait_until(lambda: present(pause), what="the pause button")
            click(pause)
            wait_until(lambda: read_flag() == '{"enabled":false}', timeout=30,
                       what="monitoring.json off")


if __name__ == "__main__":
    unittest.main()
