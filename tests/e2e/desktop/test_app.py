"""The desktop application as a user and its page meet it: the window, the
command bridge, grants, the content security policy, second launches and
the end of the process."""

import os
import subprocess
import unittest

from perlune_desktop import APP_URL, PerluneApp, alive, command_name, wait_until


def x_windows_named(name):
    out = subprocess.run(["xdotool", "search", "--name", f"^{name}$"],
                         capture_output=True, text=True)
    return [w for w in out.stdout.split() if w]


class WindowTest(unittest.TestCase):
    def test_main_window_title_and_minimum_size(self):
        with PerluneApp() as app:
            self.assertTrue(x_windows_named("Perlune"), "no X window titled Perlune")
            app.session.set_rect(width=100, height=100)
            rect = wait_until(lambda: app.session.rect(), what="window rect")
            self.assertGreaterEqual(rect["width"], 360)
            self.assertGreaterEqual(rect["height"], 600)
            # It can still grow again.
            app.session.set_rect(width=900, height=700)
            rect = app.session.rect()
            self.assertGreaterEqual(rect["width"], 900)


class BridgeTest(unittest.TestCase):
    def test_commands_and_host_facilities_from_main(self):
        with PerluneApp() as app:
            s = app.session
            cases = [
                (("invoke", "no_such_command", {}), {"error": "command no_such_command not found"}),
                (("invoke", "stay_awake_supported", {}), {"ok": True}),
                (("invoke", "set_monitoring_enabled", {"enabled": "yes"}),
                 {"error": "invalid args `enabled` for command `set_monitoring_enabled`: "
                           "expected a boolean, got a string"}),
                (("invoke", "set_monitoring_enabled", {}),
                 {"error": "invalid args `enabled` for command `set_monitoring_enabled`: "
                           "missing required key enabled"}),
                (("host", "platform", []), {"ok": "linux"}),
                (("host", "appVersion", []), {"ok": "2.4.1"}),
                (("host", "deepLinks", []), {"ok": None}),
                (("host", "openUrl", ["file:///etc/passwd"]),
                 {"error": "the URL is not allowed to be opened: file:///etc/passwd"}),
            ]
            for call, expected in cases:
                with self.subTest(call=call):
                    self.assertEqual(s.invoke(*call), expected)
            self.assertEqual(s.execute("return window.__PERLUNE__.windowLabel"), "main")
            self.assertEqual(s.execute("return Notification.permission"), "granted")
            info = s.invoke("host", "osInfo", [])["ok"]
            self.assertEqual(info["platform"], "linux")
            self.assertNotIn("hostname", info)
            # The page cannot swap the bridge for its own object.
            s.execute("try { window.__PERLUNE__ = null; } catch (e) {}")
            self.assertEqual(s.invoke("invoke", "stay_awake_supported", {}), {"ok": True})

    def test_host_facilities_refused_in_a_window_without_grants(self):
        with PerluneApp() as app:
            s = app.session
            main = s.window_handle()
            other = s.new_window()
            s.switch_to(other)
            s.navigate(APP_URL)
            wait_until(lambda: s.execute("return !!window.__PERLUNE__"), what="bridge in new window")
            label = s.execute("return window.__PERLUNE__.windowLabel")
            self.assertNotEqual(label, "main")
            self.assertEqual(s.invoke("host", "platform", []),
                             {"error": f"os.platform is not allowed in window `{label}`"})
            self.assertEqual(s.invoke("host", "exit", [0]),
                             {"error": f"process.exit is not allowed in window `{label}`"})
            # Application commands are granted per window too: none here.
            for name, args in [("set_monitoring_enabled", {"enabled": True}),
                               ("set_watcher_refresh_token", {"token": "stolen"}),
                               ("save_export", {"fileName": "x.json", "contents": "{}"}),
                               ("get_api_config", {}),
                               ("stay_awake_supported", {})]:
                with self.subTest(name):
                    self.assertEqual(s.invoke("invoke", name, args),
                                     {"error": f"{name} is not allowed in window `{label}`"})
            # The refused calls really did nothing.
            self.assertTrue(alive(app.app_pid))
            self.assertEqual(os.listdir(app.config_dir), [])
            s.switch_to(main)
            self.assertEqual(s.invoke("host", "platform", []), {"ok": "linux"})
            self.assertEqual(s.invoke("invoke", "stay_awake_supported", {}), {"ok": True})

    def test_content_security_policy_blocks_inline_script_but_not_the_bridge(self):
        with PerluneApp() as app:
            result = app.session.execute_async("""
                const done = arguments[arguments.length - 1];
                let violated = null;
                document.addEventListener("securitypolicyviolation",
                    (e) => { violated = e.violatedDirective; });
                const s = document.createElement("script");
                s.textContent = "window.__inlineRan = true;";
                document.head.appendChild(s);
                setTimeout(() => done({ ran: window.__inlineRan === true, violated }), 200);
            """)
            self.assertFalse(result["ran"])
            self.assertTrue((result["violated"] or "").startswith("script-src"), result)
            self.assertEqual(app.session.invoke("invoke", "stay_awake_supported", {}), {"ok": True})

    def test_navigation_away_from_the_app_is_refused(self):
        with PerluneApp() as app:
            s = app.session
            s.execute("location.href = 'http://127.0.0.1:9/elsewhere';")
            s.execute("location.href = 'about:blank';")
            # A route of the app itself still loads.
            s.execute("location.href = '/tasks';")
            # The document loaded for /tasks; the page may move on to another of
            # its routes at once (signed out), so the address bar is not asked.
            wait_until(lambda: s.execute("""
                const nav = performance.getEntriesByType("navigation")[0];
                return nav ? nav.name : "";
            """) == APP_URL + "tasks", what="in-app navigation")
            wait_until(lambda: s.execute("return !!window.__PERLUNE__"), what="bridge after reload")
            self.assertEqual(s.invoke("host", "platform", []), {"ok": "linux"})


class LifecycleTest(unittest.TestCase):
    def test_second_launch_exits_zero_focuses_main_and_forwards_deep_links(self):
        with PerluneApp() as app:
            s = app.session
            main = s.window_handle()
            s.execute("""
                window.__links = [];
                window.__PERLUNE__.onDeepLink((urls) => window.__links.push(urls));
            """)
            # Another window takes the focus, so main has to be brought back.
            other = s.new_window()
            s.switch_to(other)
            wait_until(lambda: s.execute("return document.hasFocus()"), what="other window focus")
            before = set(x_windows_named("Perlune"))
            self.assertEqual(app.launch_again("quellmark://verify?token=abc"), 0)
            self.assertEqual(set(x_windows_named("Perlune")), before, "second copy opened a window")
            s.switch_to(main)
            links = wait_until(lambda: s.execute("return window.__links"), what="deep link event")
            self.assertEqual(links, [["quellmark://verify?token=abc"]])
            self.assertEqual(s.invoke("host", "deepLinks", []),
                             {"ok": ["quellmark://verify?token=abc"]})
            wait_until(lambda: s.execute("return document.hasFocus()"), what="main to take focus")

    def test_closing_main_ends_the_process_and_every_web_process(self):
        with PerluneApp() as app:
            tree = app.tree()
            names = {command_name(p) for p in tree}
            self.assertTrue(any("WebKit" in n for n in names), names)
            app.session.close_window()
            wait_until(lambda: not any(alive(p) for p in tree), timeout=30,
                       what="perlune and its web processes to end")

    def test_exit_from_the_page_ends_the_process(self):
        with PerluneApp() as app:
            tree = app.tree()
            # Exit after the script has answered, so the driver's call completes.
            app.session.execute("setTimeout(() => window.__PERLUNE__.exit(0), 100); return null;")
            wait_until(lambda: not any(alive(p) for p in tree), timeout=30,
                       what="perlune to exit")


if __name__ == "__main__":
    unittest.main()
