"""The control capsule on the real application against the HTTPS stand-in of
the service: collapsed at the bottom-right corner of the main window, grown
by a press with its webview 48 x 168, home and reload, held open on a
sign-in page and closed again back on the home host; and, in a start of its
own with an update published on the stand-in, the update button that opens
the update card.

The control webview is transparent, so its size is measured by where clicks
go: a click inside it is caught by it, one outside reaches the service's
page, which reports every mouse press. The capsule itself is found by colour
probes in a screenshot of the main window (scale factor 1 under Xvfb, so a
logical point is a pixel). The steps of a class share one start and run in
the order of their names.
"""

import json
import os
import platform
import shutil
import sys
import tempfile
import time
import unittest

import harness

harness.private_network(sys.argv)

import pixels  # noqa: E402
import road  # noqa: E402

EXE = os.environ.get("PELNOR_EXE") or sys.argv.pop(1)
SHOTS = os.environ.get("PELNOR_SCREENSHOT_DIR")

SCREEN = (1280, 1024)
MAIN = (1040, 680)
SIDE, TALL, MARGIN = 48, 168, 12
# The control webview's left and bottom edges in the main window.
LEFT = MAIN[0] - MARGIN - SIDE
BOTTOM = MAIN[1] - MARGIN
# The capsule is 40 wide, 4 px inside the webview's sides, its bottom on the webview's.
CAPSULE_X = LEFT + 4
CENTRE_X = LEFT + SIDE // 2
TRIGGER = (CENTRE_X, BOTTOM - 20)
# The actions without an update, from the top of the open capsule (1 px border, 6 px gap, 32 px buttons 4 apart).
HOME_BUTTON = (CENTRE_X, BOTTOM - 120 + 1 + 6 + 16)
RELOAD_BUTTON = (CENTRE_X, BOTTOM - 120 + 1 + 6 + 36 + 16)
MARKER = (300, 400)  # a point of the service's page far from the capsule
# With an update known the open capsule is 160 tall and its update button comes first.
UPDATE_BUTTON = (CENTRE_X, BOTTOM - 160 + 1 + 6 + 16)
HOME_BELOW_UPDATE = (CENTRE_X, BOTTOM - 160 + 1 + 6 + 36 + 16)
# The firefly: 9 x 9, 6 px from the top and the right of the 40 x 40 trigger.
FIREFLY = (CAPSULE_X + 40 - 6 - 9, BOTTOM - 40 + 6, 9, 9)
# The update card (at most 520 wide, centred): a point of its left padding.
CARD = (MAIN[0] // 2 - 260 + 10, MAIN[1] // 2)
PLAIN_PAGE = (900, 100)  # the home page's white, far from its text and the card
NEWER = "99.0.0"  # newer than any version the build is given


def capsule_grey(r, g, b):
    """The capsule's near-opaque #262626 over the page, its border and its button backgrounds."""
    return 28 <= min(r, g, b) and max(r, g, b) <= 72 and max(r, g, b) - min(r, g, b) < 6


def white(r, g, b):
    return min(r, g, b) > 200


def green(r, g, b):
    """The update button's tint and text, the firefly's glow and core."""
    return g > 60 and g - r > 12 and g - b > 20


def capsule_or_tint(r, g, b):
    """The capsule with the update button's glow over it: not the page's white
    (nor black or a dark background, should the webview hide the page)."""
    return not white(r, g, b) and max(r, g, b) >= 28


def dimmed_white(r, g, b):
    """The service's white page under the update overlay's rgba(10,10,10,0.62)."""
    return all(90 <= v <= 116 for v in (r, g, b))


def card(r, g, b):
    return all(26 <= v <= 38 for v in (r, g, b))


def from_webview(r):
    return r["user_agent"] is not None


class CapsuleRun(unittest.TestCase):
    """One start of the application against the stand-in, which publishes
    what publish() writes into its release directory (by default nothing: no
    update manifest)."""

    @classmethod
    def publish(cls, release_dir):
        pass

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="pelnor-capsule-")
        release_dir = os.path.join(cls.tmp, "releases")
        os.makedirs(release_dir)
        cls.publish(release_dir)
        cls.service = harness.Service(cls.tmp, release_dir=release_dir)
        cls.display = harness.Display(*SCREEN)
        cls.profile = harness.Profile()
        cls.app = harness.App(EXE, cls.display, cls.profile)
        try:
            cls.main = road.shown_main_window(cls.app, MAIN)
            harness.wait_until(lambda: cls.service.reports("home"), 20, what="the home page's report")
            cls.origin = cls.app.geometry(cls.main)[:2]
            # The page drawn: its white canvas at the top corners.
            harness.wait_until(lambda: all(white(*p) for p in (cls.grab().pixel(5, 5), cls.grab().pixel(MAIN[0] - 5, 5))),
                               20, interval=0.2, what="the home page drawn")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()
        cls.display.close()
        cls.service.close()
        cls.profile.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    # helpers

    def click(self, x, y):
        road.click(self.app, self.origin[0] + x, self.origin[1] + y)

    @classmethod
    def grab(cls):
        return pixels.grab(cls.app.env, (*cls.origin, *MAIN))

    def shot(self, name=None):
        shot = self.grab()
        if SHOTS and name:
            os.makedirs(SHOTS, exist_ok=True)
            shot.save(os.path.join(SHOTS, f"capsule-{name}.png"))
        return shot

    def capsule_height(self, shot, part=capsule_grey):
        """The capsule's height: the run of capsule grey (or of part) up its column 3 px
        inside its left edge, which no button, icon or dot crosses; the rounded ends (radius 20)
        take 20 - sqrt(20^2 - 16.5^2) px off each end of that column."""
        x = CAPSULE_X + 3
        y = BOTTOM - 1
        while y > BOTTOM - 1 - 40 and not part(*shot.pixel(x, y)):
            y -= 1  # the rounded bottom corner
        bottom = y
        while y > 0 and part(*shot.pixel(x, y)):
            y -= 1
        corner = 20 - (20 ** 2 - 16.5 ** 2) ** 0.5
        return bottom - y + round(2 * corner)

    def wait_shot(self, predicate, what, timeout=10, describe=None):
        """The first shot for which predicate holds; on a time-out the last one
        is saved and described."""
        last = []

        def settled():
            shot = self.shot()
            last[:] = [shot]
            return predicate(shot) and shot
        try:
            return harness.wait_until(settled, timeout, interval=0.1, what=what)
        except AssertionError:
            if SHOTS and last:
                last[0].save(os.path.join(SHOTS, "capsule-failed.png"))
            raise AssertionError(f"{what}: {describe(last[0]) if describe else 'not seen'}")

    def wait_capsule_height(self, height, what, timeout=10, part=capsule_grey):
        return self.wait_shot(lambda shot: abs(self.capsule_height(shot, part) - height) <= 2, what, timeout,
                              lambda shot: f"the capsule is {self.capsule_height(shot, part)} px tall, not {height}")

    def presses_since(self, t):
        return [(r["x"], r["y"]) for r in self.service.reports("press") if r["_request"]["time"] > t]

    def reaching_page(self, points):
        """Which of the points (main window coordinates) a click on reaches the service's page."""
        before = time.time()
        for x, y in points:
            self.click(x, y)
        self.click(*MARKER)
        # Reports are posted in order; the marker's comes last.
        harness.wait_until(lambda: MARKER in [tuple(round(v) for v in p) for p in self.presses_since(before)], 15,
                           what="the marker click's report")
        seen = {tuple(round(v) for v in p) for p in self.presses_since(before)}
        return [p for p in points if p in seen]

    def assert_webview_at(self, height):
        """The control webview is SIDE x height at the bottom-right corner: the pixels
        just inside its four corners catch clicks, those just outside do not."""
        top = BOTTOM - height
        right = LEFT + SIDE - 1
        inside = [(LEFT, top), (right, top), (LEFT, BOTTOM - 1), (right, BOTTOM - 1)]
        outside = [(LEFT - 1, top), (LEFT, top - 1), (right + 1, top), (right, top - 1),
                   (LEFT - 1, BOTTOM - 1), (LEFT, BOTTOM), (right + 1, BOTTOM - 1), (right, BOTTOM)]
        self.assertEqual(self.reaching_page(inside + outside), outside)

    def assert_page_shows_through(self, shot, points):
        """The control webview is transparent: at these points of it, beside the
        capsule, the service's white page is seen."""
        self.assertEqual([shot.pixel(x, y) for x, y in points], [(255, 255, 255)] * len(points))

    def open_capsule(self):
        self.click(*TRIGGER)
        return self.wait_capsule_height(120, "the capsule open")

    def go_to(self, link_id, page, kind):
        """Clicks a link of the page by the position its latest report gave and waits for the next page's report."""
        def rect():
            for rep in reversed(self.service.reports()):
                if rep["page"] == page and link_id in rep.get("links", {}):
                    return rep["links"][link_id]
            return None
        r = harness.wait_until(rect, 10, what=f"#{link_id} on {page}")
        before = time.time()
        self.click(r["x"] + r["w"] / 2, r["y"] + r["h"] / 2)
        return harness.wait_until(lambda: [x for x in self.service.reports(kind) if x["_request"]["time"] > before],
                                  20, what=f"the {kind} report")[0]


class Capsule(CapsuleRun):
    def test_01_collapsed_at_the_bottom_right_corner(self):
        shot = self.shot("collapsed")
        self.assertAlmostEqual(self.capsule_height(shot), 40, delta=2)
        # Its three white dots in a row, centred on the trigger.
        dots = [(CENTRE_X - 8, BOTTOM - 21), (CENTRE_X, BOTTOM - 21), (CENTRE_X + 8, BOTTOM - 21)]
        self.assertTrue(all(white(*shot.pixel(x, y)) for x, y in dots), [shot.pixel(x, y) for x, y in dots])
        self.assertTrue(capsule_grey(*shot.pixel(CENTRE_X - 4, BOTTOM - 21)))
        self.assert_page_shows_through(shot, [(LEFT + 1, BOTTOM - SIDE + 1), (LEFT + SIDE - 2, BOTTOM - SIDE + 1),
                                              (LEFT + 1, BOTTOM - 1), (LEFT + SIDE - 2, BOTTOM - 1)])
        # Measured on a page that fits its viewport: clicks on the long home
        # page can leave it scrolled, and its links out of reach.
        self.go_to("bridge", "https://pelnor.ru/", "bridge")
        self.wait_capsule_height(40, "the capsule collapsed on the bridge page")
        self.assert_webview_at(SIDE)

    def test_02_a_press_grows_it_into_a_tall_webview_and_another_shrinks_both(self):
        shot = self.open_capsule()
        if SHOTS:
            shot.save(os.path.join(SHOTS, "capsule-open.png"))
        # The two white glyphs, 16 x 16, on their buttons.
        for x, y in (HOME_BUTTON, RELOAD_BUTTON):
            self.assertGreater(shot.count((x - 8, y - 8, 16, 16), white), 20, (x, y))
            self.assertTrue(capsule_grey(*shot.pixel(x - 14, y)), shot.pixel(x - 14, y))
        self.assert_page_shows_through(shot, [(LEFT + 1, BOTTOM - TALL + 1), (CENTRE_X, BOTTOM - 120 - 4)])
        self.assert_webview_at(TALL)
        self.click(*TRIGGER)
        shot = self.wait_capsule_height(40, "the capsule closed")
        self.assert_page_shows_through(shot, [(LEFT + 1, BOTTOM - SIDE + 1), (LEFT + SIDE - 2, BOTTOM - 1)])
        time.sleep(0.3)
        self.assert_webview_at(SIDE)

    def test_03_reload_and_home(self):
        self.open_capsule()
        before = time.time()
        self.click(*RELOAD_BUTTON)
        reload = harness.wait_until(lambda: [r for r in self.service.requests()
                                             if r["time"] > before and from_webview(r) and r["method"] == "GET"],
                                    15, what="the reload's request")[0]
        self.assertEqual((reload["host"], reload["path"]), ("pelnor.ru", "/bridge"))
        # A page load on the home host closes the capsule.
        self.wait_capsule_height(40, "the capsule closed by the reload")

        self.open_capsule()
        before = time.time()
        self.click(*HOME_BUTTON)
        home = harness.wait_until(lambda: [r for r in self.service.reports("home")
                                           if r["_request"]["time"] > before], 15, what="the home page again")[0]
        self.assertEqual(home["page"], "https://pelnor.ru/")
        self.wait_capsule_height(40, "the capsule closed by the home page")

    def test_04_held_open_on_a_sign_in_page_and_closed_back_home(self):
        login = self.go_to("login", "https://pelnor.ru/", "login")
        self.assertEqual(login["page"], "https://id.pelnor.ru/login")
        self.wait_capsule_height(120, "the capsule held open")
        self.assert_webview_at(TALL)
        # The trigger does nothing while it is held.
        self.click(*TRIGGER)
        time.sleep(1.0)
        self.assertAlmostEqual(self.capsule_height(self.shot("held")), 120, delta=2)

        self.go_to("home", "https://id.pelnor.ru/login", "home")
        self.wait_capsule_height(40, "the capsule closed back on the home host")
        time.sleep(0.3)
        # Small again: a click where the tall webview was reaches the page.
        above = (CENTRE_X, BOTTOM - TALL // 2)
        self.assertEqual(self.reaching_page([above]), [above])
        self.open_capsule()
        self.click(*TRIGGER)
        self.wait_capsule_height(40, "the trigger working again")


class CapsuleWithUpdate(CapsuleRun):
    @classmethod
    def publish(cls, release_dir):
        key = {"x86_64": "linux-x86_64", "aarch64": "linux-aarch64"}.get(platform.machine(), "linux-unknown")
        name = f"pelnor-{NEWER}-{key}.tar.gz"
        manifest = {"version": NEWER, "notes": "Исправления.", "pub_date": "2026-12-01T10:00:00Z",
                    "platforms": {key: {"url": f"https://releases.pelnor.ru/desktop/{name}",
                                        "signature": "bm90IGNoZWNrZWQgYnkgYSBjaGVjaw=="}}}
        with open(os.path.join(release_dir, "latest.json"), "w", encoding="utf-8") as f:
            json.dump(manifest, f, ensure_ascii=False)

    def test_1_the_update_button_appears_and_opens_the_update_card(self):
        # Found by the check at the capsule's start: the firefly on the collapsed trigger.
        harness.wait_until(lambda: self.grab().count(FIREFLY, green) > 10, 20, interval=0.2,
                           what="the firefly on the collapsed capsule")
        checks = [r for r in self.service.requests() if r["path"] == "/desktop/latest.json"]
        self.assertEqual({r["host"] for r in checks}, {"releases.pelnor.ru"})

        self.click(*TRIGGER)
        # The update button's glow tints the capsule's grey in the column measured.
        shot = self.wait_capsule_height(160, "the capsule open with the update button", part=capsule_or_tint)
        self.assert_page_shows_through(shot, [(LEFT + 1, BOTTOM - TALL + 1), (LEFT + SIDE - 2, BOTTOM - TALL + 1),
                                              (CENTRE_X, BOTTOM - 160 - 2)])
        if SHOTS:
            shot.save(os.path.join(SHOTS, "capsule-update.png"))
        x, y = UPDATE_BUTTON
        self.assertGreater(shot.count((x - 16, y - 16, 32, 32), green), 100)
        # Home below it, white on grey; the firefly gone while open.
        x, y = HOME_BELOW_UPDATE
        self.assertGreater(shot.count((x - 8, y - 8, 16, 16), white), 20)
        self.assertEqual(shot.count(FIREFLY, green), 0)

        self.click(*UPDATE_BUTTON)
        # The update card over the dimmed page, the capsule collapsed at once.
        shot = self.wait_shot(lambda s: dimmed_white(*s.pixel(*PLAIN_PAGE)) and card(*s.pixel(*CARD)),
                              "the update card shown",
                              describe=lambda s: f"the page {s.pixel(*PLAIN_PAGE)}, the card {s.pixel(*CARD)}")
        if SHOTS:
            shot.save(os.path.join(SHOTS, "capsule-update-card.png"))
        self.wait_capsule_height(40, "the capsule collapsed by the update button")
        # The veil lies over the page all round the small capsule and where
        # the open one was: the capsule's repaints redraw those parts of the
        # card's webview too.
        time.sleep(0.5)
        shot = self.shot("update-card-collapsed")
        around = [(LEFT + 1, BOTTOM - SIDE + 1), (LEFT + SIDE - 2, BOTTOM - SIDE + 1), (CENTRE_X, BOTTOM - 120)]
        self.assertTrue(all(dimmed_white(*shot.pixel(x, y)) for x, y in around), [shot.pixel(x, y) for x, y in around])


if __name__ == "__main__":
    unittest.main(verbosity=2)
