"""The desktop application under hostile input from its page, its command
line and its settings folder: it keeps running, opens nothing it should not,
and never runs twice."""

import os
import signal
import subprocess
import time
import unittest

from perlune_desktop import APP_URL, PerluneApp, alive, wait_until

NOT_ALLOWED = "the URL is not allowed to be opened: "


class OpenLinksTest(unittest.TestCase):
    def test_only_web_links_and_plain_mail_reach_the_system_handler(self):
        with PerluneApp(url_handler=True) as app:
            s = app.session
            long_url = "https://x" + "a" * 30000
            refused = [
                long_url,
                "mailto:a?subject=x&attach=/etc/passwd",
                "mailto:support@perlune.app?attach=/etc/passwd",
                "macappstore://apps.apple.com/app/id1",
                "ms-windows-store://pdp/?productid=1",
                "https://example.com/a b",
                "tel:12345",
            ]
            for url in refused:
                with self.subTest(url=url[:60]):
                    self.assertEqual(s.invoke("host", "openUrl", [url]),
                                     {"error": NOT_ALLOWED + url})
            self.assertTrue(alive(app.app_pid))

            # A link of ~200 kB in a new browsing context, clicked by the user.
            s.execute("""
                const a = document.createElement("a");
                a.id = "hostile-link"; a.target = "_blank"; a.textContent = "long link";
                a.href = "https://example.com/" + "a".repeat(200000);
                a.style = "position:fixed;top:0;left:0;z-index:99999;background:#fff";
                document.body.appendChild(a);
            """)
            s.click(s.find("#hostile-link"))
            s.execute("document.getElementById('hostile-link').remove()")

            # What is allowed still opens, and only that.
            allowed = ["https://example.com/privacy", "mailto:support@perlune.app"]
            for url in allowed:
                self.assertEqual(s.invoke("host", "openUrl", [url]), {"ok": None})
            s.execute("""
                const a = document.createElement("a");
                a.id = "plain-link"; a.target = "_blank"; a.textContent = "plain link";
                a.href = "https://example.com/terms";
                a.style = "position:fixed;top:0;left:0;z-index:99999;background:#fff";
                document.body.appendChild(a);
            """)
            s.click(s.find("#plain-link"))
            expected = allowed + ["https://example.com/terms"]
            wait_until(lambda: len(app.opened_urls()) >= len(expected), what="links to open")
            time.sleep(0.5)
            self.assertEqual(sorted(app.opened_urls()), sorted(expected))
            self.assertTrue(alive(app.app_pid))
            self.assertEqual(s.invoke("invoke", "stay_awake_supported", {}), {"ok": True})


class BridgeInputTest(unittest.TestCase):
    def test_deeply_nested_arguments_are_refused_and_the_app_runs_on(self):
        with PerluneApp() as app:
            s = app.session
            result = s.execute_async("""
                const done = arguments[arguments.length - 1];
                const nest = (n) => { let v = 1; for (let i = 0; i < n; i++) v = [v]; return v; };
                const call = (n) => window.__PERLUNE__.invoke("set_monitoring_enabled",
                                                               { enabled: nest(n) })
                    .then((v) => ({ ok: v }), (e) => ({ error: String(e) }));
                Promise.all([call(100), call(100000)]).then(done);
            """)
            self.assertEqual(result[0], {"error": "invalid args `enabled` for command "
                                                  "`set_monitoring_enabled`: nested more than "
                                                  "32 levels deep"})
            self.assertIn("error", result[1])
            self.assertTrue(alive(app.app_pid))
            self.assertEqual(s.invoke("invoke", "stay_awake_supported", {}), {"ok": True})

    def test_a_look_alike_origin_is_neither_loaded_nor_served(self):
        with PerluneApp() as app:
            s = app.session
            for url in ["perlune://ap%70/", "perlune://%61pp/tasks", "perlune://x@app/"]:
                with self.subTest(url=url):
                    s.execute("location.href = arguments[0];", url)
                    time.sleep(1)
                    self.assertTrue(s.url().startswith(APP_URL), s.url())
            self.assertEqual(s.invoke("host", "platform", []), {"ok": "linux"})

    def test_page_script_cannot_read_the_token_or_post_around_the_bridge(self):
        with PerluneApp() as app:
            s = app.session
            # A toJSON on every object sees whatever the bridge serialises.
            seen = s.execute_async("""
                const done = arguments[arguments.length - 1];
                const seen = [];
                Object.defineProperty(Object.prototype, "toJSON", {
                    configurable: true,
                    value: function () { seen.push(Object.keys(this)); return this; } });
                window.__PERLUNE__.invoke("stay_awake_supported", { a: { b: 1 } })
                    .then(() => window.__PERLUNE__.openUrl("file:///etc/passwd"))
                    .catch(() => {})
                    .then(() => { delete Object.prototype.toJSON; done(seen); });
            """)
            self.assertTrue(seen, "toJSON never ran")
            for keys in seen:
                self.assertNotIn("token", keys)
            # No frame's page script can reach the native handler itself.
            probe = "const h = window.webkit && window.webkit.messageHandlers; " \
                    "return !!(h && h.perlune);"
            self.assertFalse(s.execute(probe))
            s.execute("""
                const f = document.createElement("iframe");
                f.id = "sandboxed"; f.setAttribute("sandbox", "allow-scripts");
                f.srcdoc = "<p>frame</p>";
                document.body.appendChild(f);
            """)
            frame = s.find("#sandboxed")
            wait_until(lambda: s.execute(
                "return document.getElementById('sandboxed').contentDocument === null"),
                what="the sandboxed frame")
            s.switch_to_frame(frame)
            self.assertEqual(s.execute("return String(window.origin)"), "null")
            self.assertFalse(s.execute(probe))
            self.assertFalse(s.execute("return !!window.__PERLUNE__"))
            s.switch_to_frame(None)
            self.assertEqual(s.invoke("invoke", "stay_awake_supported", {}), {"ok": True})


class SettingsFilesTest(unittest.TestCase):
    def test_fifos_and_huge_files_in_place_of_settings_read_as_missing(self):
        def huge(path):
            with open(path, "w") as f:
                f.write("[" * (20 << 20))

        layouts = [
            {"stay_awake.json": os.mkfifo, "config.json": os.mkfifo, "monitoring.json": os.mkfifo},
            {"config.json": huge, "monitoring.json": huge},
        ]
        for files in layouts:
            with self.subTest(files=sorted(files)):
                # Starting at all means the window got its bridge.
                with PerluneApp(config_files=files) as app:
                    s = app.session
                    config = s.invoke("invoke", "get_api_config", {})["ok"]
                    self.assertEqual(config["base_url"], "http://127.0.0.1:8000")
                    self.assertEqual(s.invoke("invoke", "get_stay_awake_enabled", {}),
                                     {"ok": True})
                    self.assertEqual(s.invoke("invoke", "get_monitoring_enabled", {}),
                                     {"ok": False})
                    # Writing replaces what was there with a settings file.
                    self.assertEqual(s.invoke("invoke", "set_monitoring_enabled",
                                              {"enabled": False}), {"ok": None})
                    with open(os.path.join(app.config_dir, "monitoring.json")) as f:
                        self.assertEqual(f.read(), '{"enabled":false}')


def x_windows_named(name):
    out = subprocess.run(["xdotool", "search", "--name", f"^{name}$"],
                         capture_output=True, text=True)
    return [w for w in out.stdout.split() if w]


class SingleCopyTest(unittest.TestCase):
    def test_a_launch_the_running_copy_does_not_take_ends_with_a_notice(self):
        notice = "Perlune is already running"
        # 9 arguments of 120 kB: each fits the kernel's limit, together over 1 MiB.
        huge = ["quellmark://x?" + "a" * 120000] * 9
        cases = [("first copy stopped", [], True), ("arguments over 1 MiB", huge, False)]
        with PerluneApp() as app:
            windows = set(x_windows_named("Perlune"))
            for what, args, stop_first in cases:
                with self.subTest(what):
                    if stop_first:
                        os.kill(app.app_pid, signal.SIGSTOP)
                    try:
                        second = app.start_again(*args)
                        dialog = wait_until(lambda: x_windows_named(notice), timeout=30,
                                            what="the notice")[0]
                        self.assertIsNone(second.poll(), "ended before the user saw the notice")
                        # There is no window manager: give the notice the keyboard focus
                        # and press its OK button the way a user would.
                        subprocess.run(["xdotool", "windowfocus", "--sync", dialog])
                        subprocess.run(["xdotool", "key", "Return"])
                        try:
                            _, err = second.communicate(timeout=30)
                        except subprocess.TimeoutExpired:
                            second.kill()
                            second.communicate()
                            self.fail("the second launch did not end when its notice was closed")
                    finally:
                        if stop_first:
                            os.kill(app.app_pid, signal.SIGCONT)
                    self.assertEqual(second.returncode, 1)
                    self.assertIn("already running", err)
                    self.assertEqual(set(x_windows_named("Perlune")), windows,
                                     "a second copy opened a window")
            # The first copy carries on and still takes a plain launch.
            self.assertEqual(app.launch_again("quellmark://verify?token=1"), 0)
            self.assertEqual(app.session.invoke("host", "deepLinks", []),
                             {"ok": ["quellmark://verify?token=1"]})


if __name__ == "__main__":
    unittest.main()
