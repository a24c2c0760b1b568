"""The main road on the real application against the HTTPS stand-in of the
service: the hand-over from the splash to the main window, what the
service and its pages see of the application, where links go, the shell
commands that the service's pages cannot reach and the network overlay's
retry that the application's own page can, and closing the main window.

One application start is shared by the steps, which run in the order of
their names; each step leaves the content webview on a page of the service.
"""

import json
import os
import re
import subprocess
import sys
import time
import unittest

import harness

harness.private_network(sys.argv)

import road  # noqa: E402
import wm_close  # noqa: E402

EXE = os.environ.get("PELNOR_EXE") or sys.argv.pop(1)

SCREEN = (1280, 1024)
MAIN = (1040, 680)
SPLASH = (620, 620)
USER_AGENT = "PelnorDesktop/1.0"
DATA_DIR = "com.pelnor.desktop"
ID_PATTERN = re.compile(r"plnr-desktop-([1-9][0-9]*)-([1-9][0-9]*)")
CONTEXT_KEYS = ["appVersion", "client", "installationId", "isNativeApp", "platform", "pushError",
                "pushPermission", "pushToken", "webAppUrl"]
OVERLAY_BUTTON = (32, 32, 32)  # "Повторить" on the network overlay
MONITOR_INTERVAL = 3.0


def identity_cookies(installation_id):
    return [("pelnor_native_app", "1"), ("pelnor_client", "pelnor-desktop-app"), ("pelnor_platform", "macos"),
            ("pelnor_installation_id", installation_id), ("pelnor_app_version", "1.0.3")]


def cookie_pairs(header):
    return [tuple(part.strip().split("=", 1)) for part in (header or "").split(";") if part.strip()]


def from_webview(r):
    return r["user_agent"] is not None


def is_probe(r):
    # The reachability probe sends no User-Agent; every webview does.
    return r["user_agent"] is None and r["method"] == "GET" and r["path"] == "/"


class MainRoad(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.setting = road.Setting("pelnor-road-", SCREEN)
        cls.tmp, cls.service, cls.display = cls.setting.tmp, cls.setting.service, cls.setting.display
        cls.profile, cls.opened = cls.setting.profile, cls.setting.opened
        cls.extra_apps = []
        cls.launched = time.time()
        cls.app = harness.App(EXE, cls.display, cls.profile)
        try:
            cls.start = cls.watch_start()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for app in [cls.app] + cls.extra_apps:
            app.stop()
        cls.setting.close()

    @classmethod
    def watch_start(cls):
        """Holds the content webview's first request for the home page while
        looking at the windows, then lets it through."""
        app, service = cls.app, cls.service
        seen = {}
        # The launcher's check comes first; the main window asks for the page
        # only after the launcher's 3 s minimum, so it is held from its start.
        harness.wait_until(lambda: any(is_probe(r) for r in service.requests()), 30, what="the launcher's check")
        service.set_held(True)
        try:
            first = harness.wait_until(lambda: [r for r in service.requests() if from_webview(r)], 30,
                                       what="the content webview's first request")[0]
            seen["first"] = first
            seen["held_main"] = road.windows_of_size(app, MAIN, viewable=True)
            seen["held_splash"] = road.windows_of_size(app, SPLASH, viewable=True)
            time.sleep(1.0)
            seen["held_main_later"] = road.windows_of_size(app, MAIN, viewable=True)
        finally:
            service.set_held(False)
        [seen["main"]] = harness.wait_until(lambda: road.windows_of_size(app, MAIN, viewable=True), 20,
                                            what="the main window shown")
        harness.wait_until(lambda: not road.windows_of_size(app, SPLASH), 10, what="the splash window closed")
        harness.wait_until(lambda: service.reports("home"), 20, what="the home page's report")
        return seen

    # helpers

    def requests_since(self, t, pred=lambda r: True):
        return [r for r in self.service.requests() if r["time"] > t and pred(r)]

    def wait_request(self, t, pred, timeout, what):
        return harness.wait_until(lambda: self.requests_since(t, pred), timeout, what=what)[0]

    def main_origin(self):
        x, y, _, _ = self.app.geometry(self.start["main"])
        return x, y

    def click_link(self, page, link_id, timeout=10):
        """Clicks an element of the content webview's page by the position its
        latest report gave."""
        road.click_element(self.app, self.service, self.start["main"], page, link_id, timeout)

    def shot(self, name):
        path = os.path.join(self.tmp, name + ".png")
        self.app.screenshot(path, self.start["main"])
        return path

    def retry_button(self):
        return road.color_box(self.shot("overlay"), OVERLAY_BUTTON)

    def installation_id_file(self):
        return os.path.join(self.profile.env["XDG_DATA_HOME"], DATA_DIR, "installation-id")

    # steps

    def test_01_main_window_is_shown_once_the_home_page_has_loaded(self):
        s = self.start
        self.assertEqual(s["first"]["path"], "/")
        self.assertEqual(s["first"]["host"], "pelnor.ru")
        self.assertEqual(s["held_main"], [], "main window shown while its home page was still loading")
        self.assertEqual(s["held_main_later"], [], "main window shown while its home page was still loading")
        self.assertEqual(len(s["held_splash"]), 1, "the splash window should stay up meanwhile")
        # Only the main window is left; centred, titled.
        wid = s["main"]
        self.assertEqual(road.windows_of_size(self.app, SPLASH), [])
        self.assertEqual(self.app.visible_windows(), [wid])
        x, y, _, _ = self.app.geometry(wid)
        self.assertLessEqual(abs(x - (SCREEN[0] - MAIN[0]) // 2), 1)
        self.assertLessEqual(abs(y - (SCREEN[1] - MAIN[1]) // 2), 1)
        self.assertIn('"Pelnor"', self.app.prop(wid, "WM_NAME"))

    def test_02_service_sees_the_desktop_user_agent_and_cookies(self):
        path = self.installation_id_file()
        with open(path, "rb") as f:
            raw = f.read()
        installation_id = raw.decode("utf-8")
        m = ID_PATTERN.fullmatch(installation_id)
        self.assertIsNotNone(m, f"installation id {raw!r}")
        self.assertEqual(int(m.group(2)), self.app.proc.pid)
        self.assertLessEqual(self.launched * 1000 - 1000, int(m.group(1)))
        self.assertLessEqual(int(m.group(1)), time.time() * 1000)

        # The cookies are in the store before the first request.
        first = self.start["first"]
        self.assertEqual(first["user_agent"], USER_AGENT)
        self.assertEqual(cookie_pairs(first["cookie"]), identity_cookies(installation_id))
        # Every request of the content webview, the page's own fetches included.
        webview = [r for r in self.service.requests() if from_webview(r)]
        self.assertTrue(any(r["path"] == "/report" for r in webview))
        for r in webview:
            self.assertEqual(r["user_agent"], USER_AGENT, r["path"])
            self.assertEqual(set(cookie_pairs(r["cookie"])), set(identity_cookies(installation_id)), r["path"])

    def test_03_page_sees_the_desktop_context(self):
        with open(self.installation_id_file(), encoding="utf-8") as f:
            installation_id = f.read()
        rep = self.service.reports("home")[0]
        self.assertIs(rep["native_app"], True)
        ctx = rep["device_context"]
        self.assertEqual(list(ctx), CONTEXT_KEYS)
        self.assertEqual(ctx, {"appVersion": "1.0.3", "client": "pelnor-desktop-app",
                               "installationId": installation_id, "isNativeApp": True, "platform": "macos",
                               "pushError": None, "pushPermission": "unsupported", "pushToken": None,
                               "webAppUrl": "https://pelnor.ru/"})
        # Readable by the site's scripts (not HttpOnly).
        self.assertTrue(set(identity_cookies(installation_id)) <= set(cookie_pairs(rep["cookie"])), rep["cookie"])
        self.assertEqual(rep["user_agent"], USER_AGENT)
        self.assertEqual(rep["post_message"], "function")

    def test_04_page_lays_out_at_the_window_size(self):
        # The main window is built hidden; its page still first runs at the
        # window's size, not in a 0 x 0 viewport.
        self.assertEqual(self.service.reports("home")[0]["viewport"], list(MAIN))

    def test_05_page_hears_the_native_context_event(self):
        before = time.time()
        self.click_link("https://pelnor.ru/", "context")
        rep = harness.wait_until(lambda: [r for r in self.service.reports("native-context")
                                          if r["_request"]["time"] > before], 15,
                                 what="the native-context report")[0]
        self.assertIs(rep["opened"], True)
        self.assertEqual(rep["event_type"], "pelnor:native-context")
        self.assertEqual(rep["popup_page"], "https://pelnor.ru/context")
        self.assertEqual(rep["detail"], self.service.reports("home")[0]["device_context"])
        self.assertIs(rep["detail_is_global"], True)
        # The window the page opened closes itself again.
        harness.wait_until(lambda: self.app.visible_windows() == [self.start["main"]], 15,
                           what="only the main window left")

    def test_06_links_elsewhere_go_to_the_default_handler(self):
        before = time.time()
        cases = [("other", "https://other.test/"), ("mail", "mailto:support@pelnor.ru"),
                 ("tel", "tel:+70000000000")]
        for link_id, url in cases:
            with self.subTest(link=link_id):
                self.click_link("https://pelnor.ru/", link_id)
                harness.wait_until(lambda: url in road.opened_urls(self.opened), 15,
                                   what=f"the default handler to receive {url}")
        self.assertEqual(road.opened_urls(self.opened), [url for _, url in cases])
        time.sleep(0.5)
        # Nothing of it loaded inside: no request for the other host, and the
        # content webview stayed on its page.
        self.assertEqual([r for r in self.service.requests() if r["host"] == "other.test"], [])
        self.assertEqual(self.requests_since(before, lambda r: from_webview(r) and r["method"] == "GET"), [])

    def test_07_overlay_retry_reloads_the_content(self):
        service = self.service
        self.assertIsNone(self.retry_button(), "the network overlay should be hidden")
        down = time.time()
        service.set_down(True)
        try:
            button = harness.wait_until(self.retry_button, 20, interval=0.3, what="the offline overlay")
            failed = self.requests_since(down, is_probe)
            self.assertGreaterEqual(len(failed), 2, "offline after fewer than two failed probes")
            # Right after a probe of the monitor, so that its next one is 3 s away.
            last = self.wait_request(time.time(), is_probe, 10, "the monitor's next probe")
            time.sleep(0.2)
        finally:
            service.set_down(False)
        ox, oy = self.main_origin()
        clicked = time.time()
        road.click(self.app, ox + button[0] + button[2] / 2, oy + button[1] + button[3] / 2)

        reload = self.wait_request(clicked, lambda r: from_webview(r) and r["path"] == "/", 10,
                                   "the content webview's reload")
        self.assertLess(reload["time"], last["time"] + MONITOR_INTERVAL,
                        f"the reload came {reload['time'] - last['time']:.2f} s after the monitor's last probe: "
                        "from the monitor, not from the button")
        if os.environ.get("PELNOR_E2E_VERBOSE"):
            print(f"retry: click {clicked - last['time']:.2f} s, reload {reload['time'] - last['time']:.2f} s "
                  "after the monitor's last probe", file=sys.stderr)
        self.assertTrue(self.requests_since(clicked, lambda r: is_probe(r) and r["time"] < reload["time"]),
                        "the retry reloaded without probing first")
        harness.wait_until(lambda: self.retry_button() is None, 10, interval=0.3, what="the overlay hidden")
        # The monitor's next good probe finds the connection back and does
        # not reload a second time.
        self.wait_request(reload["time"], is_probe, 10, "the monitor's probe after the retry")
        time.sleep(0.5)
        self.assertEqual(self.requests_since(reload["time"], lambda r: from_webview(r) and r["path"] == "/"), [])

    def test_08_service_pages_cannot_call_shell_commands(self):
        home = self.service.reports("home")[0]
        self.assertTrue(home["internals"])
        self.assertFalse(home["message_handler"])
        self.assertTrue(home["invoke"].startswith("rejected: "), home["invoke"])

        self.click_link("https://pelnor.ru/", "bridge")
        rep = harness.wait_until(lambda: self.service.reports("bridge"), 15, what="the bridge page's report")[0]
        for name, outcome in rep["results"]:
            with self.subTest(command=name):
                self.assertTrue(outcome.startswith("rejected: "), outcome)
        loaded = rep["_request"]["time"]
        time.sleep(2.0)
        # Neither navigate_home nor reload_content moved the page.
        self.assertEqual(self.requests_since(loaded, lambda r: from_webview(r) and r["method"] == "GET"), [])
        self.assertIsNone(self.retry_button(), "retry_connection from the service showed the overlay")
        self.assertEqual(self.app.visible_windows(), [self.start["main"]])

    def test_09_sign_in_host_loads_inside(self):
        before = time.time()
        self.click_link("https://pelnor.ru/bridge", "login")
        login = self.wait_request(before, lambda r: r["host"] == "id.pelnor.ru" and r["path"] == "/login", 15,
                                  "the sign-in page's request")
        self.assertEqual(login["user_agent"], USER_AGENT)
        rep = harness.wait_until(lambda: self.service.reports("login"), 15, what="the sign-in page's report")[0]
        self.assertEqual(rep["page"], "https://id.pelnor.ru/login")
        self.assertEqual(road.opened_urls(self.opened), ["https://other.test/", "mailto:support@pelnor.ru",
                                                         "tel:+70000000000"])
        # Back home for the steps after this one.
        before = time.time()
        self.click_link("https://id.pelnor.ru/login", "home")
        self.wait_request(before, lambda r: from_webview(r) and r["host"] == "pelnor.ru" and r["path"] == "/", 15,
                          "the home page again")

    def start_tray_host(self):
        """A panel's tray host on the session bus (tray_host.py's watcher,
        under Debian's Python, which has gi): without one a close request
        quits. Returns once the application's item has learnt of the host."""
        log = os.path.join(self.profile.root, "watcher.log")
        open(log, "w").close()
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tray_host.py")
        watcher = subprocess.Popen(["/usr/bin/python3", script, "watcher", os.environ["DBUS_SESSION_BUS_ADDRESS"], log],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(harness.end_process, watcher)

        def entries():
            with open(log) as f:
                return [json.loads(line) for line in f if line.endswith("\n")]
        [registered] = harness.wait_until(lambda: [e for e in entries() if e["event"] == "registered"], 20,
                                          what="the tray item's registration")
        harness.wait_until(lambda: any(e["event"] == "property" and e["sender"] == registered["sender"]
                                       for e in entries()), 20, what="the item to ask for a host")
        time.sleep(0.5)

    def test_10_closing_the_main_window_hides_it(self):
        wid = self.start["main"]
        self.start_tray_host()
        before = time.time()
        wm_close.send_close_request(self.display.name, wid)
        harness.wait_until(lambda: road.map_state(self.app, wid) != "IsViewable", 10, what="the main window hidden")
        time.sleep(1.0)
        self.assertEqual(road.map_state(self.app, wid), "IsUnMapped", "the main window was destroyed")
        self.assertIsNone(self.app.proc.poll(), "the application ended")
        self.assertEqual(self.app.visible_windows(), [])

        # A second launch brings the same window and page back.
        second = harness.App(EXE, self.display, self.profile)
        self.extra_apps.append(second)
        self.assertEqual(second.wait(20), 0)
        harness.wait_until(lambda: road.map_state(self.app, wid) == "IsViewable", 10, what="the main window shown")
        self.assertEqual(self.app.visible_windows(), [wid])
        self.assertEqual(self.requests_since(before, lambda r: from_webview(r) and r["method"] == "GET"), [])

    def test_11_installation_id_stays_on_the_next_run(self):
        with open(self.installation_id_file(), "rb") as f:
            before = f.read()
        self.app.stop()
        started = time.time()
        again = harness.App(EXE, self.display, self.profile)
        self.extra_apps.append(again)
        first = self.wait_request(started, from_webview, 40, "the next run's first page request")
        # The store keeps the cookies of the last run too: the same values.
        self.assertEqual(set(cookie_pairs(first["cookie"])), set(identity_cookies(before.decode())))
        with open(self.installation_id_file(), "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertNotEqual(int(ID_PATTERN.fullmatch(before.decode()).group(2)), again.proc.pid)


if __name__ == "__main__":
    unittest.main()
