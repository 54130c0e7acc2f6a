"""A wake from sleep reaches the page as the "power:resume" event, so the
nudge poller asks at once instead of waiting for its next minute."""

import os
import subprocess
import unittest

from perlune_desktop import PerluneApp, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))


class PowerResumeTest(unittest.TestCase):
    def setUp(self):
        # A private bus stands in for the system bus, with a stand-in logind on it.
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.daemon.stdout.close)
        self.addCleanup(self.daemon.wait)
        self.addCleanup(self.daemon.terminate)
        self.address = self.daemon.stdout.readline().strip()
        self.logind = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(HERE, "standin_logind.py"), self.address],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.logind.stdout.close)
        self.addCleanup(self.logind.wait)
        self.addCleanup(self.logind.stdin.close)
        self.assertEqual(self.logind.stdout.readline().strip(), "ready")

    def send(self, what):
        self.logind.stdin.write(what + "\n")
        self.logind.stdin.flush()
        self.assertEqual(self.logind.stdout.readline().strip(), "sent")

    def test_waking_up_emits_power_resume_to_the_page(self):
        with PerluneApp(env={"DBUS_SYSTEM_BUS_ADDRESS": self.address}) as app:
            s = app.session
            self.assertTrue(s.execute_async("""
                const done = arguments[arguments.length - 1];
                window.__resumes = 0;
                window.__PERLUNE__.listen("power:resume", () => { window.__resumes += 1; })
                  .then(() => done(true), () => done(false));
            """))
            self.send("sleep")
            self.send("wake")
            wait_until(lambda: s.execute("return window.__resumes") >= 1, what="power:resume")
            # Going to sleep is not a resume.
            self.assertEqual(s.execute("return window.__resumes"), 1)


if __name__ == "__main__":
    unittest.main()
