"""Consent in the real app against a real server: saying yes turns the
shell's monitoring switch on, and a pause turns it off again."""

import os
import unittest

from perlune_desktop import LocalServer, PerluneApp, sign_in, wait_until


class ConsentTest(unittest.TestCase):
    def setUp(self):
        # On a free port; the page may reach the address BACKEND_URL names.
        self.server = self.enterContext(LocalServer())

    def test_yes_turns_monitoring_on_and_a_pause_turns_it_off(self):
        email, password, user_id = self.server.verified_user()
        with PerluneApp(env={"BACKEND_URL": self.server.url}) as app:
            s = app.session
            monitoring = os.path.join(app.config_dir, "monitoring.json")

            def read_flag():
                try:
                    with open(monitoring) as flag:
                        return flag.read()
                except OSError:
                    return None

            sign_in(s, email, password, user_id)
            turn_on = "//button[normalize-space()='Turn on activity monitoring']"
            wait_until(lambda: s.present(turn_on), timeout=30, what="the consent screen")
            s.click_xpath(turn_on)
            wait_until(lambda: read_flag() == '{"enabled":true}', timeout=30,
                       what="monitoring.json on")

            pill = "//button[contains(@title, 'what Perlune can see')]"
            wait_until(lambda: s.present(pill), timeout=30, what="the watching indicator")
            s.click_xpath(pill)
            pause = "//button[normalize-space()='Pause for 30 min']"
            wait_until(lambda: s.present(pause), what="the pause button")
            s.click_xpath(pause)
            wait_until(lambda: read_flag() == '{"enabled":false}', timeout=30,
                       what="monitoring.json off")


if __name__ == "__main__":
    unittest.main()
