"""The cold start on the real application against the HTTPS stand-in of the
service on https://pelnor.ru/: the launcher's loading and offline screens,
its retry, the hand-over to the main window, and the network overlay when the
service goes away under the open main window and comes back.

Screens are checked by colour probes at fixed points of each window; the
service's request log (stamped as each line arrives) gives the timing. The
launcher's checks and the network monitor's probes are the requests for "/"
without a user agent; the content webview's are those with the desktop one.
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import harness

harness.private_network(sys.argv)

import pixels  # noqa: E402

EXE = os.environ.get("PELNOR_EXE") or sys.argv.pop(1)
SHOTS = os.environ.get("PELNOR_SCREENSHOT_DIR")

SPLASH_SIZE = (620, 620)
MAIN_SIZE = (1040, 680)
DESKTOP_UA = "PelnorDesktop/1.0"

LOADING_PANEL = pixels.hex_colour("#191919")
MESSAGE_PANEL = pixels.hex_colour("#121212")
BUTTON = pixels.hex_colour("#202020")
CONTENT = pixels.hex_colour("#ffffff")  # the browser's default canvas under the service's page


def white(r, g, b):
    return min(r, g, b) > 200


def grey_text(r, g, b):  # the #7d7d7d subtitle, anti-aliased
    return 90 <= r <= 160 and abs(r - g) < 6 and abs(g - b) < 6


def cyan(r, g, b):  # the robot's eyes and antenna
    return g > 180 and b > 180 and r < 140


def link_blue(r, g, b):
    return b > 180 and r < 80 and g < 80


class RequestLog:
    """The service's request log, each line stamped with the monotonic time
    at which it was seen (every 20 ms)."""

    def __init__(self, path):
        self.path, self.entries, self._offset, self._rest = path, [], 0, b""
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.wait(0.02):
            try:
                with open(self.path, "rb") as f:
                    f.seek(self._offset)
                    data = f.read()
            except FileNotFoundError:
                continue
            self._offset += len(data)
            now = time.monotonic()
            *lines, self._rest = (self._rest + data).split(b"\n")
            with self._lock:
                self.entries += [(now, json.loads(line)) for line in lines if line]

    def since(self, t0, desktop=None):
        """(stamp, entry) of the requests for "/" seen after t0; desktop True
        for the content webview's, False for the probes', None for both."""
        with self._lock:
            found = [(t, e) for t, e in self.entries if t > t0 and e["path"] == "/"]
        if desktop is None:
            return found
        return [(t, e) for t, e in found if (e["user_agent"] == DESKTOP_UA) == desktop]

    def wait(self, t0, desktop, count=1, timeout=15):
        return harness.wait_until(lambda: len(found := self.since(t0, desktop)) >= count and found, timeout,
                                  interval=0.02, what=f"{count} request(s) for / ({'content' if desktop else 'probe'})")

    def close(self):
        self._stop.set()
        self._thread.join(5)


class Silent:
    """Takes the service's address and never answers: a probe waits for its
    time-out."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 443))
        self.sock.listen(64)

    def close(self):
        self.sock.close()


# Colour probes, in window coordinates. The launcher's message panel and the
# network overlay's offline screen are the same column centred in their
# window; OFFLINE_SCREEN gives it for the 620x620 splash, shifted for the main
# window by the difference of the centres.
OFFLINE_SCREEN = {
    "background": [(60, 60), (560, 60), (60, 560), (560, 560), (310, 110), (310, 560)],
    "head": (250, 160, 120, 110),       # robot head: cyan eyes and antenna
    "title": (120, 364, 380, 26),       # white bold line
    "subtitle": (100, 396, 420, 20),    # grey line
    "button": [(238, 454), (382, 454), (310, 441), (310, 467)],
    "beside_button": [(214, 454), (406, 454)],
    "label": (262, 444, 96, 20),        # white label inside the button
}


def offline_probe(shot, dx=0, dy=0):
    """What of the offline screen is missing from the shot (empty: all there)."""
    s, missing = OFFLINE_SCREEN, []

    def box(b):
        return (b[0] + dx, b[1] + dy, b[2], b[3])

    if not all(shot.is_colour(x + dx, y + dy, MESSAGE_PANEL) for x, y in s["background"]):
        missing.append("#121212 background")
    if shot.count(box(s["head"]), cyan) < 80:
        missing.append("robot head")
    if shot.count(box(s["title"]), white) < 300:
        missing.append("title")
    if shot.count(box(s["subtitle"]), grey_text) < 150:
        missing.append("subtitle")
    if not all(shot.is_colour(x + dx, y + dy, BUTTON) for x, y in s["button"]):
        missing.append("#202020 button")
    if not all(shot.is_colour(x + dx, y + dy, MESSAGE_PANEL) for x, y in s["beside_button"]):
        missing.append("button edges")
    if shot.count(box(s["label"]), white) < 60:
        missing.append("button label")
    return missing


MAIN_SHIFT = ((MAIN_SIZE[0] - SPLASH_SIZE[0]) // 2, (MAIN_SIZE[1] - SPLASH_SIZE[1]) // 2)
BUTTON_CENTRE = (310, 454)


def overlay_offline(shot):
    return offline_probe(shot, *MAIN_SHIFT)


def overlay_reconnecting(shot):
    """The overlay's loading screen: the #121212 background with no button,
    the robot head and below it one white line ("Восстанавливаем
    соединение...")."""
    dx, dy = MAIN_SHIFT
    corners = [(5, 5), (MAIN_SIZE[0] - 5, 5), (5, MAIN_SIZE[1] - 5), (520, 100)]
    missing = []
    if not all(shot.is_colour(x, y, MESSAGE_PANEL) for x, y in corners):
        missing.append("#121212 background")
    if not all(shot.is_colour(x + dx, y + dy, MESSAGE_PANEL) for x, y in OFFLINE_SCREEN["button"]):
        missing.append("no button")
    if shot.count((420, 200, 200, 240), cyan) < 80:
        missing.append("robot head")
    if shot.count((360, 436, 320, 26), white) < 300:
        missing.append("loading text")
    return missing


def content_shown(shot):
    """The service's page, not the overlay: the default canvas behind the
    page and its blue links near the top."""
    missing = []
    if not all(shot.is_colour(x, y, CONTENT) for x, y in [(5, 5), (MAIN_SIZE[0] - 5, 5), (520, MAIN_SIZE[1] - 5)]):
        missing.append("content background")
    if shot.count((0, 40, 500, 100), link_blue) < 30:
        missing.append("links")
    return missing


class ColdStart(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="pelnor-cold-")
        self.display = harness.Display()
        self.profile = harness.Profile()
        # A down service closes connections unanswered, as a lost network does.
        self.service = harness.Service(self.root, down="close", start=False)
        self.log = RequestLog(self.service.log_path)
        self.silent = None
        self.app = None

    def tearDown(self):
        if self.app:
            _, err = self.app.stop()
            # Shown by CTest only when the test fails.
            print(f"\n--- {self.id()}: requests (s after the start)", file=sys.stderr)
            for t, e in self.log.entries:
                print(f"{t - self.app.started:7.2f} {e['method']} {e['path']} {e['user_agent']}", file=sys.stderr)
            if err.strip():
                print("--- the application's standard error:\n" + err[-4000:], file=sys.stderr)
        self.service.close()
        self.log.close()
        if self.silent:
            self.silent.close()
        self.display.close()
        self.profile.close()
        shutil.rmtree(self.root, ignore_errors=True)

    # -- helpers --

    def launch(self):
        self.app = harness.App(EXE, self.display, self.profile)
        return self.app

    def x(self, *args):
        """An X tool's output; "" when it fails or, on a starved machine,
        does not answer in time (the callers poll again)."""
        try:
            return self.app.x(*args)
        except subprocess.TimeoutExpired:
            return ""

    def windows_of(self, size):
        found = []
        for wid in self.x("xdotool", "search", "--onlyvisible", "--pid", str(self.app.proc.pid)).split():
            try:
                x, y, w, h = self.app.geometry(int(wid))
            except (KeyError, ValueError, subprocess.TimeoutExpired):
                continue  # gone meanwhile
            if (w, h) == size:
                found.append((int(wid), (x, y, w, h)))
        return found

    def wait_window(self, size, timeout=30):
        return harness.wait_until(lambda: (found := self.windows_of(size)) and found[0], timeout,
                                  interval=0.05, what=f"a visible {size[0]}x{size[1]} window")

    def shot(self, box):
        return pixels.grab(self.app.env, box)

    def wait_screen(self, box, probe, timeout, what):
        """Grabs the box until probe(shot) finds nothing missing; the shot."""
        last = []

        def ok():
            t = time.monotonic()
            shot = self.shot(box)
            last[:] = [shot, probe(shot)]
            self.t_shot = t
            return not last[1] and shot
        try:
            return harness.wait_until(ok, timeout, interval=0.1, what=what)
        except AssertionError:
            self.save(last[0] if last else None, "failed-" + what.replace(" ", "-"))
            raise AssertionError(f"timed out after {timeout}s waiting for {what}; missing: {last[1] if last else '?'}")

    def save(self, shot, name):
        if SHOTS and shot is not None:
            os.makedirs(SHOTS, exist_ok=True)
            shot.save(os.path.join(SHOTS, f"cold-start-{name}.png"))

    def click(self, box, point):
        """A left click at the point of the window; the time just before it.
        (No --sync: with the pointer already there, xdotool's wait for the
        motion took 15 s here.)"""
        x, y = box[0] + point[0], box[1] + point[1]
        t = time.monotonic()
        self.app.x("xdotool", "mousemove", str(x), str(y), "click", "1")
        return t

    def assert_hand_over(self, splash, t_check, main_timeout=20):
        """From a check that began at t_check: the content webview asks for
        the home page no sooner than 3 s later, the main window shows it and
        the splash window closes, leaving the main window alone."""
        log = self.log
        [(t_content, entry)] = log.wait(t_check, desktop=True, timeout=main_timeout)[:1]
        self.assertGreaterEqual(t_content - t_check, 2.9, "the main window was opened before 3 s")
        self.assertLess(t_content - t_check, 3 + 12, "the main window was opened late")
        self.assertEqual(entry["host"], "pelnor.ru")
        wid, box = self.wait_window(MAIN_SIZE, timeout=main_timeout)
        t_main = time.monotonic()
        self.assertGreaterEqual(t_main - self.app.started, 3.0)
        # Closed, not just hidden: its X window is gone.
        harness.wait_until(lambda: not self.x("xwininfo", "-id", str(splash)), 5,
                           what="the splash window to close")
        self.assertEqual(self.windows_of(SPLASH_SIZE), [])
        self.assertEqual(self.app.visible_windows(), [wid])
        shot = self.wait_screen(box, content_shown, 10, "the service's page in the main window")
        self.assertIsNone(self.app.proc.poll())
        return wid, box, shot

    # -- tests --

    def test_cold_start_hands_over_to_the_main_window_after_three_seconds(self):
        self.service.start()
        app = self.launch()
        wid, box = self.wait_window(SPLASH_SIZE)
        [(t_check, _)] = self.log.wait(app.started, desktop=False, timeout=20)[:1]
        self.assertEqual(self.log.since(app.started, desktop=True), [])

        # The loading screen, from the check until the main window shows.
        def loading(shot):
            missing = []
            if not all(shot.is_colour(x, y, LOADING_PANEL) for x, y in [(60, 60), (560, 60), (60, 560), (560, 560)]):
                missing.append("#191919 panel")
            if shot.count((160, 380, 300, 60), white) < 200:
                missing.append("brand")
            return missing
        shot = self.wait_screen(box, loading, 10, "the launcher's loading screen")
        self.save(shot, "launcher-loading")
        # It stays while the main window is being opened (hidden).
        while not self.log.since(app.started, desktop=True) and time.monotonic() < t_check + 10:
            shot = self.shot(box)
            self.assertEqual(loading(shot), [], "the splash left its loading screen")
            time.sleep(0.2)

        _, _, shot = self.assert_hand_over(wid, t_check)
        self.save(shot, "main-window")
        requests = self.log.since(app.started, desktop=True)
        self.assertEqual(len(requests), 1, "the home page was asked for more than once")

    def test_offline_launcher_retries_into_the_main_window(self):
        # No server at all: the check's connection is refused.
        app = self.launch()
        wid, box = self.wait_window(SPLASH_SIZE)
        shot = self.wait_screen(box, offline_probe, 20, "the launcher's offline screen")
        self.save(shot, "launcher-offline")
        self.assertEqual(self.windows_of(MAIN_SIZE), [])

        # A retry while the service is still missing ends on the same screen.
        self.click(box, BUTTON_CENTRE)
        time.sleep(2)
        self.assertEqual(offline_probe(self.shot(box)), [])
        self.assertEqual(self.windows_of(MAIN_SIZE), [])

        self.service.start()
        t_click = self.click(box, BUTTON_CENTRE)

        def loading(shot):
            return [] if shot.is_colour(60, 60, LOADING_PANEL) and shot.is_colour(310, 454, LOADING_PANEL) else ["loading"]
        self.wait_screen(box, loading, 5, "the launcher's loading screen after the retry")
        # The retry's own check, then the loading phase's, which the 3 s count from.
        checks = self.log.wait(t_click, desktop=False, count=2, timeout=10)
        self.assert_hand_over(wid, checks[1][0])

    def test_network_overlay_when_the_service_goes_away(self):
        self.service.start()
        self.launch()
        splash, _ = self.wait_window(SPLASH_SIZE)
        [(t_check, _)] = self.log.wait(self.app.started, desktop=False, timeout=20)[:1]
        wid, box, _ = self.assert_hand_over(splash, t_check)
        log = self.log

        # Down: two failed probes in a row, then the overlay's offline screen.
        t_down = time.monotonic()
        self.service.set_down(True)

        shot = self.wait_screen(box, overlay_offline, 3 * 3 + 2 * 4 + 2, "the network overlay's offline screen")
        failed = [t for t, _ in log.since(t_down, desktop=False) if t < self.t_shot]
        self.assertEqual(len(failed), 2, "the offline screen did not come with the second failed probe")
        self.save(shot, "overlay-offline")

        # A retry while nothing answers: the reconnecting screen at once, held
        # for the probe's 4 s, then the offline screen again.
        self.service.stop()
        self.silent = Silent()
        t_click = self.click(box, (BUTTON_CENTRE[0] + MAIN_SHIFT[0], BUTTON_CENTRE[1] + MAIN_SHIFT[1]))
        shot = self.wait_screen(box, overlay_reconnecting, 3.5, "the overlay's reconnecting screen")
        self.save(shot, "overlay-reconnecting")
        self.wait_screen(box, overlay_offline, 4 + 4, "the offline screen after a failed retry")
        self.assertGreaterEqual(time.monotonic() - t_click, 3.5, "the reconnecting screen did not wait for the probe")
        self.silent.close()
        self.silent = None

        # Back, then a retry just after a failed probe of the monitor: the
        # retry reloads the content (once), and the overlay hides when the
        # home page has loaded.
        self.service.set_down(True)
        t_back = time.monotonic()
        self.service.start()
        [(t_failed, _)] = log.wait(t_back, desktop=False, timeout=3 + 4 + 2)[:1]
        self.service.set_down(False)
        t_click = self.click(box, (BUTTON_CENTRE[0] + MAIN_SHIFT[0], BUTTON_CENTRE[1] + MAIN_SHIFT[1]))
        [(t_reload, _)] = log.wait(t_click, desktop=True, timeout=5)[:1]
        # Sooner than the monitor's next probe could have come.
        self.assertLess(t_reload - t_failed, 3.0, "the retry did not reload the content")
        shot = self.wait_screen(box, content_shown, 10, "the service's page after the retry")
        self.save(shot, "content-after-retry")
        # The monitor's next, successful probe finds the flag already clear.
        log.wait(t_reload, desktop=False, timeout=3 + 4 + 2)
        time.sleep(1.5)
        self.assertEqual(len(log.since(t_click, desktop=True)), 1, "the content was reloaded twice")
        self.assertEqual(content_shown(self.shot(box)), [])

        # Down and back without a retry: the monitor's first good probe reloads.
        t_down = time.monotonic()
        self.service.set_down(True)
        self.wait_screen(box, overlay_offline, 3 * 3 + 2 * 4 + 2, "the offline screen a second time")
        t_up = time.monotonic()
        self.service.set_down(False)
        [(t_reload, _)] = log.wait(t_up, desktop=True, timeout=3 + 4 + 2)[:1]
        self.wait_screen(box, content_shown, 10, "the service's page after the monitor's reload")
        self.assertEqual(len(log.since(t_down, desktop=True)), 1)
        self.assertIsNone(self.app.proc.poll())


if __name__ == "__main__":
    unittest.main()
