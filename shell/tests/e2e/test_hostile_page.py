"""A page of the service that tries every way to reach the application's
commands, on the real application against the HTTPS stand-in: nothing it
tries runs, the process, its windows and the overlays stay as they were, and
a link dropped from another program on the control capsule does not take
the capsule's app page away.

One application start is shared by the steps, which run in the order of
their names.
"""

import os
import subprocess
import sys
import time
import unittest

import harness

harness.private_network(sys.argv)

import road  # noqa: E402

EXE = os.environ.get("PELNOR_EXE") or sys.argv.pop(1)

SCREEN = (1280, 1024)
MAIN = (1040, 680)
HOSTILE = "https://pelnor.ru/hostile"
CAPSULE = 48 + 12  # the collapsed capsule and its margin, bottom-right
DROPPED = "/dropped-link-target"
HOSTILE_RGB = (20, 120, 60)  # the page's one colour
HERE = os.path.dirname(os.path.abspath(__file__))
SYSTEM_PYTHON = "/usr/bin/python3"  # with the GTK bindings
DRAG_SOURCE_SIZE = 120


def from_webview(r):
    return r["user_agent"] is not None


def differing_pixels(a, b, crop):
    """How many pixels of the crop (w, h, x, y) differ between two shots."""
    geometry = "%dx%d+%d+%d" % crop
    out = subprocess.run(["compare", "-metric", "AE", "(", a, "-crop", geometry, "+repage", ")",
                          "(", b, "-crop", geometry, "+repage", ")", "null:"],
                         capture_output=True, text=True, timeout=30)
    return int(float(out.stderr.split()[0]))


class HostilePage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.setting = road.Setting("pelnor-hostile-", SCREEN)
        cls.tmp, cls.service, cls.display = cls.setting.tmp, cls.setting.service, cls.setting.display
        cls.profile, cls.opened = cls.setting.profile, cls.setting.opened
        cls.app = harness.App(EXE, cls.display, cls.profile)
        try:
            cls.main = road.shown_main_window(cls.app, MAIN)
            harness.wait_until(lambda: cls.service.reports("home"), 20, what="the home page's report")
            # The capsule's own update check at its start, which may come
            # after the home page: not one the hostile page asked for.
            harness.wait_until(lambda: [r for r in cls.service.requests() if r["path"] == "/desktop/latest.json"],
                               20, what="the capsule's first update check")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()
        cls.setting.close()

    def shot(self, name):
        path = os.path.join(self.tmp, name + ".png")
        self.app.screenshot(path, self.main)
        return path

    def drag(self, to):
        """Drags the link from the drag source's window to the screen point."""
        x, y = DRAG_SOURCE_SIZE // 2, DRAG_SOURCE_SIZE // 2
        self.app.x("xdotool", "mousemove", "--sync", str(x), str(y), "mousedown", "1")
        steps = 12
        for i in range(1, steps + 1):
            self.app.x("xdotool", "mousemove", "--sync", str(int(x + (to[0] - x) * i / steps)),
                       str(int(y + (to[1] - y) * i / steps)))
            time.sleep(0.05)
        time.sleep(0.3)
        self.app.x("xdotool", "mouseup", "1")

    def shown_windows(self):
        """Visible windows larger than the 1x1 helper windows of GTK's drag
        and drop."""
        return [wid for wid in self.app.visible_windows() if self.app.geometry(wid)[2] > 1]

    def dropped_requests(self):
        return [r for r in self.service.requests() if r["path"] == DROPPED]

    def test_1_every_attempt_is_refused_and_nothing_changes(self):
        road.click_element(self.app, self.service, self.main, "https://pelnor.ru/", "hostile")
        ready = harness.wait_until(lambda: self.service.reports("hostile-ready"), 15, what="the hostile page")[0]
        loaded = ready["_request"]["time"]
        windows = self.shown_windows()
        self.assertEqual(windows, [self.main])
        _, _, w, h = self.app.geometry(self.main)
        # The page has painted itself: the attempts begin 5 s after "ready".
        before = harness.wait_until(
            lambda: (p := self.shot("before")) and self.app.pixel(p, w // 2, h // 2) == HOSTILE_RGB and p, 4,
            what="the hostile page painted")

        report = harness.wait_until(lambda: self.service.reports("hostile"), 60, what="the hostile page's report")[0]
        results = report["results"]
        names = [name for name, _ in results]
        for expected in ["internals navigate_home", "internals plugin:updater|check",
                         "internals plugin:updater|download_and_install", "internals plugin:process|restart",
                         "channel argument", "forged callback id", "page api updater.check",
                         "page api process.relaunch", "message handler wsh plugin:process|restart", "iframe", "fetch",
                         "window.open", "location"]:
            self.assertIn(expected, names)
        for name, outcome in results:
            with self.subTest(attempt=name):
                self.assertTrue(outcome.startswith("refused: "), outcome)
        self.assertNotIn("channel message", names)

        time.sleep(1.0)
        after = self.shot("after")
        # The process and its windows: the same main window, nothing else
        # shown, no relaunch (which would show the splash window again).
        self.assertIsNone(self.app.proc.poll())
        self.assertEqual(self.shown_windows(), windows)
        # The overlays: the window looks exactly as before, but for the
        # capsule's own square (its page may animate there).
        self.assertEqual(differing_pixels(before, after, (w - CAPSULE, h, 0, 0)), 0)
        self.assertEqual(differing_pixels(before, after, (CAPSULE, h - CAPSULE, w - CAPSULE, 0)), 0)
        # Nothing asked for an update, reloaded or moved the page, or handed
        # an app page to the system.
        since = [r for r in self.service.requests() if r["time"] > loaded]
        self.assertEqual([r for r in since if r["host"] and r["host"].startswith("releases.")], [])
        self.assertEqual([r["path"] for r in since if from_webview(r) and r["method"] == "GET"], [])
        self.assertEqual([u for u in road.opened_urls(self.opened) if u.startswith("pelnor-app:")], [])

    def test_2_a_link_dropped_on_the_capsule_stays_out(self):
        source = subprocess.Popen([SYSTEM_PYTHON, os.path.join(HERE, "drag_source.py"), "https://pelnor.ru" + DROPPED],
                                  env=self.app.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            self.assertEqual(source.stdout.readline().strip(), "ready")
            time.sleep(0.5)
            ox, oy, w, h = self.app.geometry(self.main)
            self.drag((ox + w - 12 - 24, oy + h - 12 - 24))
            time.sleep(3.0)
            self.assertEqual(self.dropped_requests(), [])
            self.assertEqual(self.shown_windows(), [self.main])
            # The same drag on the content webview loads the link there, so
            # the drag above did reach the capsule.
            self.drag((ox + w / 2, oy + h / 2))
            try:
                harness.wait_until(self.dropped_requests, 10, what="the link dropped on the content webview")
            except AssertionError:
                self.skipTest("this display does not carry a drag between programs")
        finally:
            harness.end_process(source)
            source.stdout.close()


if __name__ == "__main__":
    unittest.main()
