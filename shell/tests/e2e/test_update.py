"""The update from the card on the real, installed application against the
HTTPS stand-in: 1.0.3 installed with `cmake --install` into a temporary
prefix finds 1.0.4, published with scripts/release.sh and signed with the
build tree's test key; the user opens the card from the control capsule and
presses "Обновить"; the card shows the download's progress, the application
relaunches and the new process is 1.0.4. A download cut mid-way shows the
countdown on the card and is tried again after it.

The card is read from screenshots (scale factor 1 under Xvfb): its update
button by its colour, the progress row as the accent-coloured line just
above the buttons, measured by its width (the spinner and its text).
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import harness

harness.private_network(sys.argv)

import pixels  # noqa: E402
import road  # noqa: E402

BUILD = os.environ["PELNOR_BUILD_DIR"]
KEY = os.environ["PELNOR_UPDATE_TEST_KEY"]
RELEASE_TOOL = os.environ["PELNOR_RELEASE_TOOL"]
SHOTS = os.environ.get("PELNOR_SCREENSHOT_DIR")

OLD, NEW = "1.0.3", "1.0.4"
PACKAGE = f"pelnor-{NEW}-linux-{os.uname().machine}.tar.gz"  # the release tool's platform key
SCREEN = (1280, 1024)
MAIN = (1040, 680)
# The control capsule at the bottom-right corner: its trigger, and the
# update button at the top of the capsule opened to 160 with an update.
CENTRE_X, BOTTOM = MAIN[0] - 12 - 24, MAIN[1] - 12
TRIGGER = (CENTRE_X, BOTTOM - 20)
UPDATE_BUTTON = (CENTRE_X, BOTTOM - 160 + 1 + 6 + 16)
FIREFLY = (CENTRE_X - 20 + 40 - 6 - 5, BOTTOM - 40 + 6 + 4)
# The card's buttons lie in its right half; 520 wide, centred.
CARD = ((MAIN[0] - 520) // 2, (MAIN[0] + 520) // 2)
# The update button's right end is the card's inner right edge; it is at
# least 132 wide, so this column crosses it left of its label.
BUTTON_COLUMN = CARD[1] - 1 - 26 - 132 + 10
PRIMARY = (244, 244, 244)
PRIMARY_DISABLED = (142, 142, 142)  # #f4f4f4 at opacity 0.52 over the card's #202020
COUNTDOWN_S = 6
PACE_S = 6  # the watched download's length: a few screenshots even on a loaded machine


def near(p, colour, tolerance=3):
    return all(abs(a - b) <= tolerance for a, b in zip(p, colour))


def accent(r, g, b):
    """The card's #d7ff9d where text and spinner are drawn solid."""
    return g >= 215 and abs(r - 215) <= 40 and abs(b - 157) <= 40


def tinted(r, g, b):
    """Anything of the capsule's green over its grey (update button, firefly)."""
    return g - b > 20 and g > r


def button_box(shot, colour):
    """(x, y, w, h) of the card's update button in this colour, or None: the
    run of the colour down a column near its left end, then across its middle row."""
    rows = [y for y in range(MAIN[1]) if near(shot.pixel(BUTTON_COLUMN, y), colour)]
    if len(rows) < 30 or rows[-1] - rows[0] > 50:
        return None
    middle = (rows[0] + rows[-1]) // 2
    xs = [x for x in range(CARD[0], CARD[1]) if near(shot.pixel(x, middle), colour)]
    return xs[0], rows[0], xs[-1] - xs[0] + 1, rows[-1] - rows[0] + 1


def widths(seen, since):
    """The watched card as [(seconds since, progress row's width or None)], for messages."""
    return [(round(t - since, 1), r[0] if r else r) for t, r in seen]


def run(args, **kw):
    out = subprocess.run(args, capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL, **kw)
    if out.returncode != 0:
        raise AssertionError(f"{args[0]} failed ({out.returncode}): {out.stdout}{out.stderr}")
    return out.stdout


def install(version, prefix):
    run(["cmake", "--install", BUILD, "--component", f"pelnor-update-test-{version}", "--prefix", prefix, "--strip"])
    return os.path.join(prefix, "bin", "pelnor")


class Update(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="pelnor-update-")
        cls.service = None
        try:
            started = time.monotonic()
            release_tree = os.path.join(cls.tmp, "release-tree")
            install(NEW, release_tree)
            cls.releases = os.path.join(cls.tmp, "releases")
            run([RELEASE_TOOL, "--prefix", release_tree, "--secret-key", KEY,
                 "--base-url", "https://releases.pelnor.ru/desktop", "--out", cls.releases, "--notes", "Новое в 1.0.4"])
            cls.package_size = os.path.getsize(os.path.join(cls.releases, PACKAGE))
            print(f"release {NEW} made in {time.monotonic() - started:.1f} s, package {cls.package_size} bytes",
                  file=sys.stderr)
            cls.service = harness.Service(cls.tmp, release_dir=cls.releases)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.service:
            cls.service.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.prefix = tempfile.mkdtemp(prefix="prefix-", dir=self.tmp)
        self.launcher = install(OLD, self.prefix)
        self.display = harness.Display(*SCREEN)
        self.profile = harness.Profile()
        self.app = None

    def tearDown(self):
        if self.app:
            _, err = self.app.stop()
            result = getattr(self._outcome, "result", None)
            if result and any(test is self for test, _ in result.errors + result.failures):
                sys.stderr.write(err[-4000:])
        self.display.close()
        self.profile.close()
        for name in (PACKAGE + ".cut", PACKAGE + ".pace"):
            if os.path.exists(os.path.join(self.releases, name)):
                os.unlink(os.path.join(self.releases, name))

    # helpers

    def requests_since(self, t, path):
        return [r for r in self.service.requests()
                if r["time"] > t and r["host"] == "releases.pelnor.ru" and r["path"] == path]

    def home_reports_since(self, t):
        return [r for r in self.service.reports("home") if r["_request"]["time"] > t]

    def grab(self):
        return pixels.grab(self.app.env, (*self.origin, *MAIN))

    def save(self, shot, name):
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            shot.save(os.path.join(SHOTS, f"{self._testMethodName[5:20]}-{name}.png"))

    def click(self, point):
        road.click(self.app, self.origin[0] + point[0], self.origin[1] + point[1])

    def start_old_version(self):
        """1.0.3 from the prefix's launcher, up to its home page, with the
        capsule's check at start answered by the manifest of 1.0.4."""
        self.launched = time.time()
        self.app = harness.App(self.launcher, self.display, self.profile)
        main = road.shown_main_window(self.app, MAIN)
        self.origin = self.app.geometry(main)[:2]
        [home] = harness.wait_until(lambda: self.home_reports_since(self.launched), 20, what="the home page's report")
        self.assertEqual(home["device_context"]["appVersion"], OLD)
        harness.wait_until(lambda: self.requests_since(self.launched, "/desktop/latest.json"), 20,
                           what="the capsule's update check")
        harness.wait_until(lambda: tinted(*self.grab().pixel(*FIREFLY)), 20, interval=0.2,
                           what="the capsule's firefly of a known update")

    def open_card(self):
        """The capsule's update button opens the card; the box of its update button."""
        self.click(TRIGGER)
        harness.wait_until(lambda: self.grab().count((UPDATE_BUTTON[0] - 12, UPDATE_BUTTON[1] - 12, 24, 24),
                                                     lambda *p: tinted(*p)) > 60,
                           10, interval=0.1, what="the capsule open with its update button")
        time.sleep(0.4)  # the capsule's growth ends before its actions take presses
        self.click(UPDATE_BUTTON)
        # The card can show before its notes, which then move the buttons
        # down: the button counts once it stays put.
        last = [None]
        def settled_button():
            box, last[0] = last[0], button_box(self.grab(), PRIMARY)
            return box if box and box == last[0] else None
        box = harness.wait_until(settled_button, 10, interval=0.3, what="the card's update button in its place")
        self.save(self.grab(), "card")
        return box

    def progress_row(self, shot):
        """The card's progress row as (width, text), width 0 without one, text
        the set of its text's solid pixels (the spinner turns, so it is left
        out); None when the card shows no disabled update button (not installing)."""
        button = button_box(shot, PRIMARY_DISABLED)
        if not button:
            return None
        top = button[1]
        solid = [(x, y) for y in range(top - 24 - 22, top - 24 + 2) for x in range(CARD[0], CARD[1])
                 if accent(*shot.pixel(x, y))]
        if not solid:
            return 0, frozenset()
        left = min(x for x, _ in solid)
        return max(x for x, _ in solid) - left + 1, frozenset((x - left, y) for x, y in solid if x > left + 24)

    def watch_install(self, pressed, until_version):
        """Screens of the card every few tenths of a second until the new
        process's home page reports: [(time, progress row or None)]. The
        update button enabled again once the install has begun means it
        failed; still enabled after 10 s, that the press did nothing. (A
        loaded machine can take most of a second to show the press.)"""
        seen = []

        def relaunched():
            if self.app.proc.poll() is not None:
                raise AssertionError(f"the application ended with {self.app.proc.returncode} instead of relaunching")
            shot = self.grab()
            now = time.time()
            row = self.progress_row(shot)
            if row and all(abs(row[0] - r[0]) > 50 for _, r in seen if r):
                self.save(shot, f"progress-{len(seen)}")  # each line of the card once
            seen.append((now, row))
            began = any(r is not None for _, r in seen)
            if (began or now > pressed + 10) and button_box(shot, PRIMARY):
                self.save(shot, "failed")
                presses = [(r["x"], r["y"], r["_request"]["time"] - pressed) for r in self.service.reports("press")
                           if r["_request"]["time"] > pressed - 5]
                raise AssertionError(f"the install failed on the card: {widths(seen, pressed)}; "
                                     f"presses on the content's page {presses}")
            return [r for r in self.home_reports_since(pressed) if r["device_context"]["appVersion"] == until_version]
        [home] = harness.wait_until(relaunched, 90, interval=0.2, what=f"the home page of {until_version}")
        return home, seen

    def assert_relaunched_as_new(self, home):
        self.assertIsNone(self.app.proc.poll(), "the process ended instead of relaunching")
        pid = self.app.proc.pid
        exe = os.readlink(f"/proc/{pid}/exe")
        self.assertEqual(exe, os.path.join(self.prefix, "lib/pelnor/versions", NEW, "pelnor"))
        self.assertIn(("pelnor_app_version", NEW),
                      [tuple(c.strip().split("=", 1)) for c in (home["_request"]["cookie"] or "").split(";")])
        self.assertEqual(os.readlink(os.path.join(self.prefix, "lib/pelnor/current")), f"versions/{NEW}")
        self.assertEqual(os.listdir(os.path.join(self.prefix, "lib/pelnor/versions")), [NEW])
        # Relaunched in place: the same process shows the main window again.
        self.assertTrue(road.windows_of_size(self.app, MAIN, viewable=True))

    # steps

    def test_install_from_the_card_with_progress_relaunches_as_the_new_version(self):
        self.start_old_version()
        button = self.open_card()
        # The download takes long enough to be watched.
        with open(os.path.join(self.releases, PACKAGE + ".pace"), "w") as f:
            f.write(str(PACE_S))
        pressed = time.time()
        self.click((button[0] + button[2] // 2, button[1] + button[3] // 2))
        home, seen = self.watch_install(pressed, NEW)

        [package] = self.requests_since(pressed, "/desktop/" + PACKAGE)
        # The first install of a page checks on its own before it downloads.
        self.assertTrue([r for r in self.requests_since(pressed, "/desktop/latest.json") if r["time"] <= package["time"]])
        # The card's progress line while the package arrives (a loaded
        # machine draws the card late: the first screens may not show it yet).
        downloading = [r for t, r in seen if r and r[0] and package["time"] < t < package["time"] + PACE_S]
        self.assertGreaterEqual(len(downloading), 3, widths(seen, package["time"]))
        # The percentage moves.
        self.assertGreater(len({text for _, text in downloading}), 1, widths(seen, package["time"]))
        self.assert_relaunched_as_new(home)

    def test_a_download_cut_mid_way_counts_down_and_is_tried_again(self):
        self.start_old_version()
        button = self.open_card()
        with open(os.path.join(self.releases, PACKAGE + ".cut"), "w") as f:
            f.write(str(self.package_size // 2))
        with open(os.path.join(self.releases, PACKAGE + ".pace"), "w") as f:
            f.write(str(PACE_S))  # the second attempt's, watched too
        pressed = time.time()
        self.click((button[0] + button[2] // 2, button[1] + button[3] // 2))
        home, seen = self.watch_install(pressed, NEW)

        first, second = self.requests_since(pressed, "/desktop/" + PACKAGE)
        rechecks = self.requests_since(first["time"], "/desktop/latest.json")
        self.assertTrue(rechecks, "no check after the cut download")
        # The re-check comes after the countdown, and the second download after it.
        waited = rechecks[0]["time"] - first["time"]
        self.assertGreaterEqual(waited, COUNTDOWN_S)
        self.assertLess(waited, COUNTDOWN_S + 4)
        self.assertLess(rechecks[0]["time"], second["time"])
        # Meanwhile the card stayed installing (an enabled button would have
        # ended the watch) and showed the countdown's line, far longer than
        # the download's line that it showed last, before the relaunch.
        rows = [(t, r[0]) for t, r in seen if r and r[0]]
        self.assertTrue(rows and rows[-1][0] > second["time"], widths(seen, first["time"]))
        download = rows[-1][1]
        countdown = [w for t, w in rows if first["time"] < t < first["time"] + COUNTDOWN_S + 1 and w > 1.5 * download]
        self.assertGreaterEqual(len(countdown), 2, widths(seen, first["time"]))
        self.assert_relaunched_as_new(home)


if __name__ == "__main__":
    unittest.main(verbosity=2)
