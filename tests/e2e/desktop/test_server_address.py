"""The app works with the server it is told to use: a server on another
port than the built-in one, named by BACKEND_URL or by config.json, is
reachable from the page, and the user signs in."""

import json
import unittest

from perlune_desktop import LocalServer, PerluneApp, free_port, sign_in, wait_until

SIGNED_IN = "//button[normalize-space()='Turn on activity monitoring']"


class ServerAddressTest(unittest.TestCase):
    def test_sign_in_against_a_server_on_another_port(self):
        with LocalServer(port=free_port()) as server:
            email, password, user_id = server.verified_user()
            for how, options in [
                ("BACKEND_URL", {"env": {"BACKEND_URL": server.url}}),
                ("config.json", {"config_files": {"config.json": json.dumps(
                    {"base_url": server.url + "/"})}}),
            ]:
                with self.subTest(how), PerluneApp(**options) as app:
                    s = app.session
                    sign_in(s, email, password, user_id)
                    # The consent screen follows only a successful sign-in.
                    wait_until(lambda: s.present(SIGNED_IN), timeout=30,
                               what=f"signed in through {how}")


if __name__ == "__main__":
    unittest.main()
